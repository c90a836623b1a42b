# Debian's hardening flags, as dpkg-buildflags gives them with every feature
# on: PIE, -fstack-protector-strong, -D_FORTIFY_SOURCE, -Wl,-z,relro,-z,now
# and the format checks; on x86-64 also -fcf-protection=full. The optimisation and debug flags stay the build
# type's. Fortification at level 3 rather than 2 (gcc 12, glibc 2.36): at 2
# every fortifiable call of norvik-cli and norvik-sim is either proven at
# compile time or of a size unknown there, so nothing is checked at run time
# and hardening-check and lintian rightly find no fortified call; 3 checks
# the copies into heap buffers too. Off for the sanitizer and fuzz builds, where fortified calls would
# hide accesses from AddressSanitizer.
if(NORVIK_FUZZ)
  set(hardening_default OFF)
else()
  set(hardening_default ON)
endif()
option(NORVIK_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ${hardening_default})
if(NOT NORVIK_HARDENING)
  return()
endif()

find_program(NORVIK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT NORVIK_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "NORVIK_HARDENING needs dpkg-buildflags (Debian package dpkg-dev), or -DNORVIK_HARDENING=OFF")
endif()

function(norvik_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${NORVIK_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

norvik_buildflags(CPPFLAGS hardening_cppflags)
list(TRANSFORM hardening_cppflags REPLACE "^-D_FORTIFY_SOURCE=[0-9]$" "-D_FORTIFY_SOURCE=3")
norvik_buildflags(CXXFLAGS hardening_cxxflags)
norvik_buildflags(LDFLAGS hardening_ldflags)
# Control-flow protection on x86-64 (CET: endbr64 landing pads, code fit for
# a shadow stack): GCC 12 has it, Debian 12's dpkg-buildflags does not give
# it. The linker marks a program IBT and SHSTK only when every object is, and
# Debian 12's C start files (Scrt1.o, crti.o, crtn.o) carry no such note:
# -z ibt -z shstk mark the programs all the same, which is what
# hardening-check looks for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT hardening_cxxflags MATCHES "-fcf-protection")
  list(APPEND hardening_cxxflags -fcf-protection=full)
  list(APPEND hardening_ldflags -Wl,-z,ibt -Wl,-z,shstk)
endif()
add_compile_options(${hardening_cppflags} ${hardening_cxxflags})
add_link_options(${hardening_ldflags})

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
message(STATUS "Hardening: ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags}, PIE")
