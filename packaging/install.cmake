# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local     installs the program
#   cmake --build build --target package          builds build/scanwerk_<version>_<arch>.deb
#
# The package installs below /usr: the program, its desktop plug-in, its desktop entry, the icon,
# the manual pages (German and English) and the licence.

include(GNUInstallDirs)

set(scanwerk_resources ${PROJECT_SOURCE_DIR}/resources)

install(TARGETS scanwerk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The desktop front end, a plug-in the program loads from ../lib/scanwerk/plugins seen from its
# own folder; not executable by itself.
if(TARGET scanwerk_desktop_plugin)
  install(TARGETS scanwerk_desktop_plugin LIBRARY DESTINATION ${SCANWERK_DESKTOP_PLUGIN_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(scanwerk_stripped ${CMAKE_INSTALL_BINDIR}/scanwerk ${SCANWERK_DESKTOP_PLUGIN_DIR}/scanwerk-desktop.so)
else()
  set(scanwerk_stripped ${CMAKE_INSTALL_BINDIR}/scanwerk)
endif()
# The notifier the program starts at the end of a run (lib/scanwerk, seen from the program as
# ../lib/scanwerk).
if(TARGET scanwerk_notifier)
  install(TARGETS scanwerk_notifier RUNTIME DESTINATION lib/scanwerk)
  list(APPEND scanwerk_stripped lib/scanwerk/scanwerk-notify)
endif()

# A stripped install (the package) also drops the compiler's notes, as Debian's own packages do;
# strip alone keeps them.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file ${scanwerk_stripped})
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
                      RESULT_VARIABLE objcopy_result)
      if(NOT objcopy_result EQUAL 0)
        message(FATAL_ERROR \"objcopy of \${file} failed: \${objcopy_result}\")
      endif()
    endforeach()
  endif()")

# The scheduled check: systemd user units (scanwerk-check@.service, scanwerk-check@.timer).
set(SCANWERK_UNIT_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/scanwerk)
configure_file(${scanwerk_resources}/systemd/scanwerk-check@.service.in
               ${PROJECT_BINARY_DIR}/systemd/scanwerk-check@.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/systemd/scanwerk-check@.service
              ${scanwerk_resources}/systemd/scanwerk-check@.timer
        DESTINATION lib/systemd/user)

install(FILES ${scanwerk_resources}/scanwerk.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon in the hicolor theme, where the desktop entry's Icon=scanwerk finds it: the 32x32
# program icon, its larger renditions scanwerk-<size>.png and the scalable one. The globs are
# re-checked on every build, so an icon that appears later is picked up without a new cmake run.
file(GLOB scanwerk_icon_png CONFIGURE_DEPENDS ${scanwerk_resources}/scanwerk.png)
file(GLOB scanwerk_icon_sized CONFIGURE_DEPENDS ${scanwerk_resources}/scanwerk-*.png)
file(GLOB scanwerk_icon_svg CONFIGURE_DEPENDS ${scanwerk_resources}/scanwerk.svg)
set(scanwerk_icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
if(scanwerk_icon_png)
  install(FILES ${scanwerk_icon_png} DESTINATION ${scanwerk_icons}/32x32/apps)
endif()
foreach(icon ${scanwerk_icon_sized})
  if(icon MATCHES "/scanwerk-([0-9]+)\\.png$")
    install(FILES ${icon} DESTINATION ${scanwerk_icons}/${CMAKE_MATCH_1}x${CMAKE_MATCH_1}/apps
            RENAME scanwerk.png)
  endif()
endforeach()
if(scanwerk_icon_svg)
  install(FILES ${scanwerk_icon_svg} DESTINATION ${scanwerk_icons}/scalable/apps)
endif()

# The manual pages carry the version and the built-in maintainer address; Debian keeps them
# compressed (gzip -n: no name or time stamp, so the same sources give the same package).
foreach(page scanwerk.1 de/scanwerk.1)
  configure_file(${scanwerk_resources}/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  execute_process(
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/man/${page}
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/man/${page}.gz
    RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of the manual page ${page} failed: ${gzip_result}")
  endif()
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/man/scanwerk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/man/de/scanwerk.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1)

# The licence in Debian's machine-readable form.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---------------------------------------------------------------------------------------------
# The Debian package.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scanwerk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Scanwerk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test-read every file below a folder")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# A bare address becomes "name <address>", the form Debian's Maintainer field asks for.
if(SCANWERK_MAINTAINER_DEFAULT MATCHES "<.*>")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SCANWERK_MAINTAINER_DEFAULT}")
else()
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Scanwerk developers <${SCANWERK_MAINTAINER_DEFAULT}>")
endif()
set(CPACK_PACKAGE_CONTACT "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")

# The Debian changelog of a native package, compressed like the manual pages.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
execute_process(
  COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz
  RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed: ${gzip_result}")
endif()
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies follow from the shared libraries the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libxml2, which reads Thunar's actions file: loaded only for the folder-menu entry, so that
# dpkg-shlibdeps does not see it. Qt's German texts for the folder dialog and the message boxes'
# buttons (the desktop front end).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxml2 (>= 2.9)")
if(SCANWERK_WITH_QT)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, qt6-translations-l10n")
endif()
# Both front ends hand the prepared mail to the desktop's mail program through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
# Lines of at most 79 characters: dpkg shows the description as it stands, on 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Scanwerk walks every folder below a start folder, reads every file from its\n"
    "first byte to the last byte its directory entry promises, and lists which\n"
    "folders could not be listed, which files could not be opened or read and how\n"
    "many bytes stayed unread. It shows the throughput of the medium live, puts\n"
    "the report on the clipboard and offers to mail it. Use it to find out whether\n"
    "a disk, a stick, a card, a disc or a share still reads completely.\n"
    "\n"
    "It runs on the desktop (Qt) or in a terminal, attended or in scripts. Its\n"
    "texts are German.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})

# The source archive (target package_source) leaves out the history and the build folders.
# CPack writes the patterns into its configuration file as they stand and reads them back as
# CMake strings: each regular-expression backslash is therefore written twice.
set(CPACK_SOURCE_GENERATOR TGZ)
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\\\\\1" scanwerk_source_regex
       "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${scanwerk_source_regex}/\\\\.git/"
    "^${scanwerk_source_regex}/build/" "^${scanwerk_source_regex}/\\\\.cache/")

include(CPack)
