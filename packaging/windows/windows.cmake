# The Windows packages, in the Windows build: scanwerk-setup.exe (NSIS) and scanwerk-windows.zip,
# both with a stripped copy of scanwerk.exe. Built with the program when makensis is installed.
find_program(SCANWERK_MAKENSIS makensis)
set(dist ${PROJECT_BINARY_DIR}/packaging/windows)
set(SCANWERK_SETUP ${dist}/scanwerk-setup.exe CACHE INTERNAL "the installer")
set(SCANWERK_ZIP ${dist}/scanwerk-windows.zip CACHE INTERNAL "the zip")
set(stripped ${dist}/zip/scanwerk.exe)
add_custom_command(
  OUTPUT ${stripped}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}/zip
  COMMAND ${CMAKE_STRIP} -o ${stripped} $<TARGET_FILE:scanwerk>
  DEPENDS scanwerk
  COMMENT "Stripping scanwerk.exe for the packages")
add_custom_command(
  OUTPUT ${SCANWERK_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${SCANWERK_ZIP} --format=zip scanwerk.exe
  WORKING_DIRECTORY ${dist}/zip
  DEPENDS ${stripped}
  COMMENT "Packing scanwerk-windows.zip")
set(packages ${SCANWERK_ZIP})
if(SCANWERK_MAKENSIS)
  add_custom_command(
    OUTPUT ${SCANWERK_SETUP}
    COMMAND ${SCANWERK_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DEXE=${stripped} -DICON=${PROJECT_SOURCE_DIR}/resources/scanwerk.ico
            -DVERSION=${PROJECT_VERSION} -DOUTFILE=${SCANWERK_SETUP}
            ${PROJECT_SOURCE_DIR}/packaging/windows/scanwerk.nsi
    DEPENDS ${stripped} ${PROJECT_SOURCE_DIR}/packaging/windows/scanwerk.nsi
            ${PROJECT_SOURCE_DIR}/resources/scanwerk.ico
    COMMENT "Making scanwerk-setup.exe")
  list(APPEND packages ${SCANWERK_SETUP})
else()
  message(WARNING "makensis not found: no scanwerk-setup.exe (Debian package nsis)")
endif()
add_custom_target(windows_packages ALL DEPENDS ${packages})
