# Installing and packaging the tool.
#
#   cmake --install build/release        rotaline, its manual page and its
#                                        documents (GNUInstallDirs)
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
endif()

include(CPack)
