# SPDX-License-Identifier: MIT
# The Debian package, made by CPack: `make deb`, or cpack in any build tree.

# Debian's own documentation for the package: the copyright and a changelog.
set(skylamp_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9n --stdout ${PROJECT_BINARY_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(skylamp_package_files ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${skylamp_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The Skylamp Project")
set(CPACK_PACKAGE_CONTACT ${SKYLAMP_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GitHub service status in the system tray")
# Lines of the extended description stay under 80 characters, as Debian asks.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Skylamp watches GitHub's public status service and shows its state as an icon"
  "in the system tray: the GitHub mark while all is well, a warning triangle"
  "while the service is down or cannot be reached."
  "."
  "Its menu shows the latest status message and when it was updated (during an"
  "incident, its latest update and the parts of GitHub it affects), and a"
  "desktop notification tells when the service goes down, comes back or cannot"
  "be reached. It works with StatusNotifierItem trays (KDE Plasma, GNOME with"
  "the AppIndicator extension, waybar) and XEmbed trays, and can start at login.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${SKYLAMP_HOMEPAGE})
# dpkg-shlibdeps adds the libraries the binary links; the rest it loads at run time:
# the icon font by name, Qt's X11 platform plugin, and the trust store for HTTPS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-font-awesome, qt6-qpa-plugins, ca-certificates")
# Wayland sessions, the index of the icon theme that the About panel's icon is looked up in,
# Qt's SVG plugins that draw that icon at sizes without a bitmap, and xdg-open, which Open
# Status Page hands the link to.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, hicolor-icon-theme, libqt6svg6, xdg-utils")
# GNOME Shell shows tray icons only with this extension; Skylamp tells a GNOME user so when
# no tray is there.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
