# Installation of both programs with the desktop entry and the icon, and the
# Debian package of them (make package).

# The console counts as installed when <bin>/../share/norvik-console exists
# (settings::default_base_folder), so these two stay relative to one prefix.
set(NORVIK_BIN_DIR bin)
set(NORVIK_DATA_DIR share)

install(TARGETS norvik-console norvik-sim norvik-cli RUNTIME DESTINATION ${NORVIK_BIN_DIR})
# The trend window's chart, where the console looks for it (<bin>/../lib/norvik-console).
install(TARGETS norvik_trend_chart LIBRARY DESTINATION lib/norvik-console)
# norvik-cli's plans library, where the client looks for it (the same folder).
install(TARGETS norvik_cli_plans LIBRARY DESTINATION lib/norvik-console)
install(FILES docs/plan-format.md docs/journal-format.md DESTINATION ${NORVIK_DATA_DIR}/doc/norvik-console)

install(FILES packaging/norvik-console.desktop DESTINATION ${NORVIK_DATA_DIR}/applications)
install(FILES packaging/icons/norvik-console.svg DESTINATION ${NORVIK_DATA_DIR}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES packaging/icons/norvik-console-${size}.png
          DESTINATION ${NORVIK_DATA_DIR}/icons/hicolor/${size}x${size}/apps
          RENAME norvik-console.png)
endforeach()
install(FILES packaging/norvik-console.txt DESTINATION ${NORVIK_DATA_DIR}/norvik-console RENAME README)
install(FILES packaging/lintian-overrides DESTINATION ${NORVIK_DATA_DIR}/lintian/overrides RENAME norvik-console)
# The plans built into norvik-cli (run --builtin NAME), to read and to copy.
install(FILES plans/acceptance.yaml plans/acceptance-learn.yaml DESTINATION ${NORVIK_DATA_DIR}/norvik-console/plans)

set(NORVIK_PACKAGE_MAINTAINER "Norvik console developers <norvik-console@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# Man pages: help2man turns a program's --help and --version (its option
# table) into its page, and packaging/man/PROGRAM.h2m adds the other
# sections. A new program needs its .h2m and one line below.
find_program(NORVIK_HELP2MAN help2man REQUIRED)
find_program(NORVIK_GZIP gzip REQUIRED)
function(norvik_man_page program)
  set(include ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${NORVIK_HELP2MAN} --no-info --locale=C.UTF-8 --section=1
            --include=${include} --output=${page} $<TARGET_FILE:${program}>
    COMMAND sed -i -f ${PROJECT_SOURCE_DIR}/packaging/man/commands.sed ${page}
    COMMAND ${NORVIK_GZIP} -9nf ${page}
    DEPENDS ${program} ${include} ${PROJECT_SOURCE_DIR}/packaging/man/commands.sed
    COMMENT "Man page of ${program}"
    VERBATIM)
  add_custom_target(${program}-man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${NORVIK_DATA_DIR}/man/man1)
endfunction()
norvik_man_page(norvik-console)
norvik_man_page(norvik-sim)
norvik_man_page(norvik-cli)

# /usr/share/doc/norvik-console: the machine-readable copyright file, its
# license text taken from LICENSE, and the Debian changelog.
set(NORVIK_DOC_DIR ${NORVIK_DATA_DIR}/doc/norvik-console)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE packaging/changelog)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)")
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(NORVIK_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" at)
string(SUBSTRING "${license}" ${at} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(NORVIK_LICENSE_TEXT " ${license}")
configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)

file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^norvik-console \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_head}\", not an entry for ${PROJECT_VERSION}")
endif()
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/doc/changelog
  COMMAND ${NORVIK_GZIP} -9nf ${PROJECT_BINARY_DIR}/doc/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(norvik-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${NORVIK_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvik-console)
set(CPACK_PACKAGE_VENDOR Norvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NORVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test console for the Norvik home-automation controller module")
set(CPACK_PACKAGE_DESCRIPTION
    "norvik-console reaches a Norvik module through its relay server over UDP
and exercises every function of it from one window: login and password
change, the eight relays, the weekly timer schedules, the infrared TV and
air-conditioner keys, and what the module reports (switch states, inputs,
temperature, humidity, analog channels).
norvik-sim plays the relay server and one module per account, for trying the
console without a module.
norvik-cli sends the console's requests from a shell and runs test plans with
expectations over many modules at once.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NORVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Qt 6 libraries and their versions come from dpkg-shlibdeps (dpkg-dev);
# packaging/package.sh makes sure it is there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Chinese, and so are Qt's own with its translations;
# d3 draws the report's charts, and PostgreSQL's driver is for shared stores.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, qt6-translations-l10n, libjs-d3, libqt6sql6-psql")
# The results store's SQLite driver is a Qt plugin, which dpkg-shlibdeps does
# not see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6sql6-sqlite)

include(CPack)

# Builds the package into a temporary folder, checks it with lintian and
# hardening-check, unpacks it and starts the unpacked programs. Its run takes
# about 10 s (more on a loaded machine or a sanitizer build).
add_test(NAME package.install_and_start
         COMMAND $<TARGET_FILE:norvik-private-home> sh ${PROJECT_SOURCE_DIR}/packaging/test-package.sh ${PROJECT_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
# A build without the hardening flags (the sanitizer build) is packaged and
# started all the same, its hardening not checked.
if(NORVIK_HARDENING)
  set(hardened 1)
else()
  set(hardened 0)
endif()
set_tests_properties(package.install_and_start PROPERTIES TIMEOUT 120 ENVIRONMENT "NORVIK_HARDENED=${hardened}")
