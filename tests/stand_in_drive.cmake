# A stand-in drive for the Windows build's tests of drive-relative folders:
# a link in the Wine prefix's dosdevices folder, as Wine keeps its drives,
# to a fresh folder of the build. ACTION make links it; remove takes the
# link and the folder away again.
#
#   cmake -DEMULATOR=<the emulator, its list joined by |> -DDRIVE=y
#         -DFOLDER=<a folder of its own> -DACTION=make|remove -P stand_in_drive.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(prefix "")
foreach(part IN LISTS emulator)
  if(part MATCHES "^WINEPREFIX=(.+)$")
    set(prefix "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(prefix STREQUAL "")
  message(FATAL_ERROR "the emulator names no WINEPREFIX: ${EMULATOR}")
endif()
set(link "${prefix}/dosdevices/${DRIVE}:")

file(REMOVE "${link}")
file(REMOVE_RECURSE "${FOLDER}")
if(ACTION STREQUAL "make")
  if(NOT IS_DIRECTORY "${prefix}/dosdevices")
    message(FATAL_ERROR "the Wine prefix ${prefix} has no dosdevices folder: it is made at the first test run")
  endif()
  file(MAKE_DIRECTORY "${FOLDER}")
  file(CREATE_LINK "${FOLDER}" "${link}" SYMBOLIC)
endif()
