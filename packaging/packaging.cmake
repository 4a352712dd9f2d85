# The installed form: `cmake --install` (make install) puts the program in PREFIX/bin, its
# desktop entry, its icon in the hicolor theme, its AppStream metadata and its copyright
# file under PREFIX/share; `cpack` (make package) makes a Debian package of the same files
# with Debian's changelog added, with the Debian packages of the libraries the program links
# as its dependencies.
include(GNUInstallDirs)

set(MIROVANE_APP_ID com.tolvery.mirovane.helper)
set(MIROVANE_MAINTAINER "tolvery <mirovane@tolvery.com>")
set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/mirovane-helper)

# The program goes without its debug information, most of its size, but keeps its symbol
# table: crash-log backtraces name functions from it. The debug information is left out.
install(TARGETS mirovane-helper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  set(stripped \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mirovane-helper\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${stripped}\" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"Cannot strip the debug information from \${stripped}\")
  endif()")

# The menu entry starts the installed program by its full path, which is known only at
# install time (`--prefix` and CPack choose it then).
install(CODE "
  set(MIROVANE_DESKTOP_TEMPLATE \"${packaging_dir}/${MIROVANE_APP_ID}.desktop.in\")
  set(MIROVANE_DESKTOP_STAGE \"${CMAKE_BINARY_DIR}/packaging/desktop-entry\")
  set(MIROVANE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(MIROVANE_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${packaging_dir}/install_desktop_entry.cmake)

# AppStream metadata and the Debian changelog: the release date honours SOURCE_DATE_EPOCH.
file(READ ${CMAKE_SOURCE_DIR}/site.json site_text)
string(JSON site_domain GET "${site_text}" domain)
string(JSON site_path GET "${site_text}" path)
set(HOMEPAGE "https://${site_domain}${site_path}")
set(VERSION ${PROJECT_VERSION})
set(MAINTAINER ${MIROVANE_MAINTAINER})
string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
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

# The copyright file: the program's terms and those of the typefaces and icons compiled into
# its page, whose license texts come with their npm packages. Each text is taken from its
# first line `from` to the line before `to` (or to its end), indented as the file's format
# wants: one space, and "." on an empty line.
function(mirovane_license_text out file from to)
  file(READ ${file} text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  string(FIND "${text}" "${from}" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "${file} no longer holds \"${from}\": check its license")
  endif()
  string(SUBSTRING "${text}" ${begin} -1 text)
  if(to)
    string(FIND "${text}" "${to}" end)
    string(SUBSTRING "${text}" 0 ${end} text)
  endif()
  string(STRIP "${text}" text)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
set(npm ${CMAKE_SOURCE_DIR}/node_modules)
mirovane_license_text(OFL_TEXT ${npm}/@fontsource/geist/LICENSE "SIL OPEN FONT LICENSE Version 1.1" "")
mirovane_license_text(ISC_TEXT ${npm}/lucide-static/LICENSE "Permission to use, copy" "\n---")
mirovane_license_text(EXPAT_TEXT ${npm}/lucide-static/LICENSE "Permission is hereby granted" "")
configure_file(${packaging_dir}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${doc_dir})

# Debian's own files, in the package only (see debian_files.cmake): the changelog and the
# lintian override for the symbol table kept above.
configure_file(${packaging_dir}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(DEBIAN_DOC_DIR ${doc_dir})
set(DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
set(DEBIAN_LINTIAN_OVERRIDES ${packaging_dir}/lintian-overrides)
configure_file(${packaging_dir}/debian_files.cmake.in ${CMAKE_BINARY_DIR}/packaging/debian_files.cmake @ONLY)

# The Debian package. dpkg-shlibdeps turns the libraries the program links into the
# package's dependencies; the services it talks to are recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirovane-helper)
set(CPACK_PACKAGE_VENDOR tolvery)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lets a paired phone control this computer")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Mirovane Helper lets a phone with the Mirovane app control this computer\n"
  "over the local network or Bluetooth LE: pointer, clicks, wheel, keys, typed\n"
  "text, media keys, volume, opening applications and https pages. A phone\n"
  "pairs once with a code the user allows; every connection after that is\n"
  "encrypted.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MIROVANE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The session bus (tray, notifications), a Secret Service keyring (the identity key), a
# sound server (volume), BlueZ (Bluetooth LE) and a desktop portal backend (input on GNOME
# and KDE Wayland sessions, through the remote desktop portal).
string(CONCAT CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "default-dbus-session-bus | dbus-session-bus, "
  "gnome-keyring, "
  "pulseaudio | pipewire-pulse, "
  "bluez, "
  "xdg-desktop-portal-gnome | xdg-desktop-portal-kde | xdg-desktop-portal-backend")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/debian_files.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
