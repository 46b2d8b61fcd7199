# The install's own steps once every file is in place (cmake/packaging.cmake),
# run by cmake --install and by cpack's staging installs alike.
#
# 1. The examples for nightly runs name the program of this install: each
#    /usr/bin/rotaline in them becomes PREFIX/BINDIR/rotaline, so that a unit
#    or cron line copied from /usr/local/share/doc/rotaline/examples runs
#    /usr/local/bin/rotaline.
# 2. The install records what it put in place, one path a line relative to
#    the prefix, in PREFIX/share/rotaline/install-manifest: tools/uninstall
#    PREFIX removes exactly that install, whatever was installed from the same
#    build folder since, to any other prefix.
#
# cpack's staging installs (under ROTALINE_CPACK_STAGING) do
# neither: a package's examples name /usr/bin/rotaline as they stand, and its
# files are the package manager's (or the unpacker's), recorded by it. The
# .deb's staging install instead makes the package's own folder for plans,
# /var/lib/rotaline, which only root may write.
#
#   ROTALINE_CPACK_STAGING  the folder of cpack's staging installs
#   ROTALINE_BINDIR         CMAKE_INSTALL_BINDIR
#   ROTALINE_DATAROOTDIR    CMAKE_INSTALL_DATAROOTDIR
if(NOT CMAKE_HOST_UNIX)
  return()
endif()
set(staged "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
string(FIND "${staged}/" "${ROTALINE_CPACK_STAGING}/" at)
if(at EQUAL 0)
  if(staged MATCHES "/_CPack_Packages/[^/]+/DEB/")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/var/lib/rotaline")
    file(CHMOD "$ENV{DESTDIR}/var" "$ENV{DESTDIR}/var/lib" "$ENV{DESTDIR}/var/lib/rotaline"
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  return()
endif()
string(REGEX REPLACE "/+$" "" prefix "${CMAKE_INSTALL_PREFIX}")

# 1. The program's path, where a unit's ExecStart= and a cron line can take it
# as it is; any other path (a blank, a % or a $ in it) is left for the reader
# of the examples to write.
cmake_path(ABSOLUTE_PATH ROTALINE_BINDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE OUTPUT_VARIABLE bindir)
set(program "${bindir}/rotaline")
string(REPLACE "//" "/" program "${program}")
if(NOT program MATCHES "^[A-Za-z0-9/._+-]+$")
  message(WARNING "The examples in ${prefix}/${ROTALINE_DATAROOTDIR}/doc/rotaline/examples name /usr/bin/rotaline: "
                  "write ${program} there in its place, quoted for systemd and the shell")
  set(program /usr/bin/rotaline)
endif()
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  if(file MATCHES "/doc/rotaline/examples/[^/]+$" AND NOT program STREQUAL "/usr/bin/rotaline")
    file(READ "$ENV{DESTDIR}${file}" text)
    string(REPLACE "/usr/bin/rotaline" "${program}" named "${text}")
    if(NOT named STREQUAL text)
      message(STATUS "Naming ${program} in: $ENV{DESTDIR}${file}")
      file(WRITE "$ENV{DESTDIR}${file}" "${named}")
    endif()
  endif()
endforeach()

# 2. The record, itself among what it lists.
set(record_path "${ROTALINE_DATAROOTDIR}/rotaline/install-manifest")
set(record "$ENV{DESTDIR}${prefix}/${record_path}")
set(listed "${record_path}")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(FIND "${file}" "${prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${file} was installed outside the prefix ${prefix}: tools/uninstall could not remove it")
  endif()
  string(LENGTH "${prefix}/" length)
  string(SUBSTRING "${file}" ${length} -1 relative)
  list(APPEND listed "${relative}")
endforeach()
list(REMOVE_DUPLICATES listed)
list(SORT listed)
list(JOIN listed "\n" text)
message(STATUS "Recording the install in: ${record}")
file(WRITE "${record}" "${text}\n")
file(CHMOD "${record}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/${record_path}")
