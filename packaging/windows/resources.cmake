# The resources of scanwerk.exe (icon, manifest, version information): a resource script
# configured into the build folder, to be added to the executable's sources.
set(SCANWERK_ICON ${PROJECT_SOURCE_DIR}/resources/scanwerk.ico)
set(SCANWERK_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/scanwerk.manifest)
set(SCANWERK_WIN32_RESOURCES ${PROJECT_BINARY_DIR}/packaging/windows/scanwerk.rc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/scanwerk.rc.in ${SCANWERK_WIN32_RESOURCES}
               @ONLY)
set_source_files_properties(${SCANWERK_WIN32_RESOURCES} PROPERTIES
  OBJECT_DEPENDS "${SCANWERK_ICON};${SCANWERK_MANIFEST}")
