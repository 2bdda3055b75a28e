# The Debian package, made by CPack from what "cmake --install" puts in place:
#   cmake -S . -B build-pkg -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-pkg
#   (cd build-pkg && cpack)
# The prefix has to be /usr when the tree is configured, not only when the
# package is made: the programs carry the path of their libexec directory,
# and the autostart entry names the login hook by its full path.

set(TW_PACKAGE_MAINTAINER "Tarnwick developers <tarnwick@halvorn.example>"
	CACHE STRING "Name and address in the Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR Halvorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TW_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "links to your things on a volume while it is mounted")
# CPack puts the summary in front of this as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarnwick makes links to your favorite stuff on a volume when you mount it,
and removes them when you dismount. Each rule names a volume by its label
and gives a target on it, the path of a symbolic link to that target, a
command to run when the volume is mounted, and whether the rule is active.
.
Tarnwick runs in the background or with its rule editor open; the rules can
also be changed from a terminal with tarnwick-rules. An autostart entry runs
the user's boot script at every graphical login, so that the editor can make
Tarnwick start there.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Installed programs carry no debugging information, as Debian wants.
set(CPACK_STRIP_FILES ON)
# Modes as Debian wants them, whatever the umask of the build.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The autostart entry lives in /etc, so it is a configuration file: dpkg keeps
# a user's changes to it, and a purge removes it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/conffiles.in
	${CMAKE_BINARY_DIR}/debian/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)

# The documents every Debian package carries: the copyright, and the
# changelog compressed.
set(TW_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarnwick)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${TW_DOC_DIR})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
	COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
		> ${CMAKE_BINARY_DIR}/debian/changelog.gz
	DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${TW_DOC_DIR})
# The README, where the usage text and the about box say it is.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${TW_DOC_DIR})

# cpack refuses a tree configured for another prefix rather than make a
# package whose programs look for their tools in the wrong place.
configure_file(${CMAKE_CURRENT_LIST_DIR}/PackagingCheck.cmake.in
	${CMAKE_BINARY_DIR}/PackagingCheck.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/PackagingCheck.cmake)

include(CPack)
