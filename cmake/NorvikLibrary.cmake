# How a library of src/ is made.

# The warnings every file of the tree is built with; errors when
# warnings_are_errors is set (the top-level CMakeLists.txt decides).
set(NORVIK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
if(warnings_are_errors)
  list(APPEND NORVIK_WARNINGS -Werror)
endif()

function(norvik_warnings target)
  target_compile_options(${target} PRIVATE ${NORVIK_WARNINGS})
endfunction()

# norvik_library(NAME [INTERFACE] [FOLDERS folder...] [PUBLIC dep...] [PRIVATE dep...])
#
# A library of the folder it is made in: the *.cpp and *.h of FOLDERS (paths
# below it; "." when none is given), a program's main.cpp left out. Every
# library includes from src/ ("protocol/frame.h"), and is built with the
# tree's warnings. Link PRIVATE what only .cpp files include; PUBLIC what a
# header needs.
function(norvik_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INTERFACE" "" "FOLDERS;PUBLIC;PRIVATE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "norvik_library(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_FOLDERS)
    set(arg_FOLDERS .)
  endif()
  set(patterns "")
  foreach(folder IN LISTS arg_FOLDERS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(\\./)?main\\.cpp$")
  if(NOT sources)
    message(FATAL_ERROR "norvik_library(${name}): no sources in ${arg_FOLDERS}")
  endif()

  if(arg_INTERFACE)
    if(arg_PRIVATE)
      message(FATAL_ERROR "norvik_library(${name}): an interface library has no PRIVATE links")
    endif()
    add_library(${name} INTERFACE ${sources})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
  else()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
    norvik_warnings(${name})
  endif()
  set_target_properties(${name} PROPERTIES NORVIK_LIBRARY ON)
endfunction()
