# The manual renders for a terminal without a single warning of groff:
#   cmake -DGROFF=... -DMANUAL=rotaline.1 -P check-render.cmake
if(NOT GROFF)
  message(FATAL_ERROR "groff was not found when the build was configured: bash tools/prerequisites test installs it")
endif()
execute_process(
  COMMAND "${GROFF}" -ww -man -Tutf8 "${MANUAL}"
  OUTPUT_VARIABLE page
  ERROR_VARIABLE warnings
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -ww -man -Tutf8 ${MANUAL} (${result}):\n${warnings}")
endif()
string(LENGTH "${page}" length)
if(length LESS 4000)
  message(FATAL_ERROR "groff rendered only ${length} bytes from ${MANUAL}")
endif()
