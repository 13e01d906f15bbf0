# Install rules of the relocatable tree, and the release package made from them by CPack:
#   bin/brindlex
#   share/brindlex/version                                  (the version, for the installer)
#   share/applications/app.brindlex.desktop.desktop
#   share/icons/hicolor/32x32/apps/app.brindlex.desktop.png
# `cmake --build <build> --target package` writes brindlex-<version>-linux-<arch>.tar.gz.
set(BRINDLEX_APP_ID app.brindlex.desktop)
set(BRINDLEX_PACKAGE_FILES ${PROJECT_BINARY_DIR}/package-files)

file(CONFIGURE OUTPUT ${BRINDLEX_PACKAGE_FILES}/version CONTENT "${BRINDLEX_VERSION}\n")
file(CONFIGURE OUTPUT ${BRINDLEX_PACKAGE_FILES}/${BRINDLEX_APP_ID}.desktop CONTENT [[
[Desktop Entry]
Type=Application
Name=Brindlex
Comment=Brindlex desktop voice typing app
Exec=brindlex
Icon=@BRINDLEX_APP_ID@
Terminal=false
Categories=Utility;Accessibility;
StartupNotify=false
]] @ONLY)

install(TARGETS brindlex RUNTIME DESTINATION bin)
install(FILES ${BRINDLEX_PACKAGE_FILES}/version DESTINATION share/brindlex)
install(FILES ${BRINDLEX_PACKAGE_FILES}/${BRINDLEX_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps
        RENAME ${BRINDLEX_APP_ID}.png)

string(TOLOWER "${CMAKE_SYSTEM_NAME}" brindlex_system)
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME brindlex)
set(CPACK_PACKAGE_VENDOR Brindlex)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brindlex desktop voice typing app")
set(CPACK_PACKAGE_VERSION ${BRINDLEX_VERSION})
set(CPACK_PACKAGE_FILE_NAME brindlex-${BRINDLEX_VERSION}-${brindlex_system}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
