# Renders the manual page as plain text for Windows, with CR LF line ends so
# that every editor there shows its lines:
#   cmake -DGROFF=... -DMANUAL=rotaline.1 -DTEXT=rotaline.txt -P render-text.cmake
# A warning of groff fails the rendering, as it would fail the manual's test.
execute_process(
  COMMAND "${GROFF}" -ww -man -Tascii -P-cbou "${MANUAL}"
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${MANUAL} cleanly (${result}):\n${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TEXT}" "${text}")
