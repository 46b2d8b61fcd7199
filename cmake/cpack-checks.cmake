# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE): what
# the Linux packages need beyond the release build, each missing one named
# with the tools/prerequisites group that installs it. The package preset
# configures as the release preset does, so these can only be checked here.
if(NOT CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
set(missing "")
if(NOT CPACK_ROTALINE_GROFF)
  list(APPEND missing "groff (the Debian package groff-base), which renders the manual's text copy")
endif()
# The package preset makes the .tar.gz and then the .deb: both are checked
# for at the first, so that nothing is made when the second cannot be.
find_program(shlibdeps dpkg-shlibdeps NO_CACHE)
if(NOT shlibdeps)
  list(APPEND missing "dpkg-shlibdeps (the Debian package dpkg-dev), which finds the .deb's dependencies")
endif()
find_program(file_program file NO_CACHE)
if(NOT file_program)
  list(APPEND missing "file (the Debian package file), which cpack uses to find the program among the files")
endif()
if(missing)
  list(JOIN missing "; " missing)
  message(FATAL_ERROR "The packages cannot be made: missing ${missing}. "
                      "bash tools/prerequisites package installs what they need")
endif()
