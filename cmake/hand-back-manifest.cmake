# The install's last step (cmake/packaging.cmake). A system install runs as
# root (sudo cmake --install build/release) in a build folder that a user
# owns, and CMake writes its install manifest there once everything is
# installed: made by root, it would be root's, and the user's next install to
# a prefix of their own, or tools/uninstall, could not write it. So this step
# makes the manifest first, owned by the build folder's owner; CMake's own
# write then empties and fills that file, which keeps its owner.
#
#   ROTALINE_MANIFEST_FOLDER   the build folder, where CMake writes the manifest
if(NOT CMAKE_HOST_UNIX)
  return()
endif()
if(CMAKE_INSTALL_COMPONENT)
  set(manifest "${ROTALINE_MANIFEST_FOLDER}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
else()
  set(manifest "${ROTALINE_MANIFEST_FOLDER}/install_manifest.txt")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE installer OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND stat -c %u:%g -- "${ROTALINE_MANIFEST_FOLDER}" OUTPUT_VARIABLE owner
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(owner STREQUAL "" OR owner MATCHES "^${installer}:")
  return()
endif()
# A link in its place is left alone: the owner given is the link's own (-h)
# in any case, never that of a file it points to.
if(NOT IS_SYMLINK "${manifest}")
  file(TOUCH "${manifest}")
endif()
execute_process(COMMAND chown -h -- "${owner}" "${manifest}")
