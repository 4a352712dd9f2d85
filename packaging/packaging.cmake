# The installed form: `cmake --install` (make install) puts the program in PREFIX/bin, its
# desktop entry, its icon in the hicolor theme and its AppStream metadata under
# PREFIX/share; `cpack` (make package) makes a Debian package of the same files, with the
# Debian packages of the libraries the program links as its dependencies.
include(GNUInstallDirs)

set(MIROVANE_APP_ID com.tolvery.mirovane.helper)
set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS mirovane-helper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The menu entry starts the installed program by its full path, which is known only at
# install time (`--prefix` and CPack choose it then).
install(CODE "
  set(MIROVANE_DESKTOP_TEMPLATE \"${packaging_dir}/${MIROVANE_APP_ID}.desktop.in\")
  set(MIROVANE_DESKTOP_STAGE \"${CMAKE_BINARY_DIR}/packaging/desktop-entry\")
  set(MIROVANE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(MIROVANE_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${packaging_dir}/install_desktop_entry.cmake)

# AppStream metadata: the release date honours SOURCE_DATE_EPOCH.
file(READ ${CMAKE_SOURCE_DIR}/site.json site_text)
string(JSON site_domain GET "${site_text}" domain)
string(JSON site_path GET "${site_text}" path)
set(HOMEPAGE "https://${site_domain}${site_path}")
set(VERSION ${PROJECT_VERSION})
string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${packaging_dir}/${MIROVANE_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${MIROVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${MIROVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons: the drawn sizes from icons/, the others rendered from its SVG, and the SVG itself.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(rendered_icons)
foreach(size 16 22 24 48 64)
  set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/icons/icon.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/icon.svg VERBATIM)
  list(APPEND rendered_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${MIROVANE_APP_ID}.png)
endforeach()
add_custom_target(mirovane_icons ALL DEPENDS ${rendered_icons})
foreach(drawn "32x32.png;32" "128x128.png;128" "128x128@2x.png;256")
  list(GET drawn 0 file)
  list(GET drawn 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${MIROVANE_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${MIROVANE_APP_ID}.svg)

# The Debian package. dpkg-shlibdeps turns the libraries the program links into the
# package's dependencies. The program is not stripped: crash-log entries name functions.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirovane-helper)
set(CPACK_PACKAGE_VENDOR tolvery)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lets a paired phone control this computer")
set(CPACK_PACKAGE_DESCRIPTION
  "Mirovane Helper lets a phone with the Mirovane app control this computer over the local\n"
  "network or Bluetooth LE: pointer, clicks, wheel, keys, typed text, media keys, volume,\n"
  "opening applications and https pages. A phone pairs once with a code the user allows;\n"
  "every connection after that is encrypted.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER tolvery)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
