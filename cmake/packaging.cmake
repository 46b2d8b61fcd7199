# Installing and packaging the tool.
#
#   cmake --install build/release        rotaline, its manual page and its
#                                        documents (GNUInstallDirs), the
#                                        marker that it was installed and the
#                                        record of what it installed
#   tools/uninstall [PREFIX]             removes what that record lists
#   cmake --workflow --preset package    the Linux .tar.gz and .deb
#   cmake --workflow --preset package-windows   the Windows .zip
#
# The Windows package is a folder to unpack and run from: rotaline.exe with
# the manual as text, the licence and the nightly task's script beside it
# (doc/CMakeLists.txt makes them). The .deb is built to pass lintian.
if(WIN32)
  install(TARGETS rotaline RUNTIME DESTINATION .)
else()
  install(TARGETS rotaline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The program looks for this file at ../share/rotaline/installed from its
  # own folder: found, it keeps its logs out of the prefix it was installed
  # to (in /var/log/rotaline for root, else in the user's state folder). A
  # program run from the build folder, or copied elsewhere, finds none.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/installed CONTENT
       "rotaline was installed to this prefix: its logs go to /var/log/rotaline (root) or the user's state folder.\n")
  cmake_path(SET marker_folder NORMALIZE "${CMAKE_INSTALL_BINDIR}/../share/rotaline")
  install(FILES ${CMAKE_BINARY_DIR}/installed DESTINATION ${marker_folder})
endif()

set(CPACK_PACKAGE_NAME rotaline)
set(CPACK_PACKAGE_VENDOR "The Rotaline developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep the newest files of a folder and move, copy or delete the rest")
set(CPACK_PACKAGE_HOMEPAGE_URL ${ROTALINE_HOMEPAGE})
set(CPACK_PACKAGE_CONTACT ${ROTALINE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# What the Linux packages need beyond the build is checked when cpack starts.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-checks.cmake)
set(CPACK_ROTALINE_GROFF ${ROTALINE_GROFF})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME rotaline-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" system)
  set(CPACK_PACKAGE_FILE_NAME rotaline-${PROJECT_VERSION}-${system})
  # The .deb installs under /usr: /usr/bin/rotaline, /usr/share/man/man1/rotaline.1.gz
  # and /usr/share/doc/rotaline.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Rotaline lists the files of one folder, orders them by their last-write\n"
      "time, leaves the newest one (or as many as asked) in place and moves,\n"
      "copies or deletes all the others, printing one line per file. A dry run\n"
      "prints the same lines and changes nothing. A move never replaces a file.")
  string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
  # apt purge removes the logs the program made for root in /var/log/rotaline.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The folders that cpack makes are 0755 too, whatever the builder's umask.
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
endif()

# The last install steps: the examples name the installed program, the
# install records what it put in place under its prefix, and a manifest that
# a system install (sudo) writes into a user's build folder stays that
# user's file.
install(CODE "set(ROTALINE_CPACK_STAGING \"${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages\")
set(ROTALINE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(ROTALINE_DATAROOTDIR \"${CMAKE_INSTALL_DATAROOTDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install-record.cmake)
install(CODE "set(ROTALINE_MANIFEST_FOLDER \"${CMAKE_BINARY_DIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/hand-back-manifest.cmake)

include(CPack)
