# Renders the manual page as plain text, for a machine without man: with
# CR LF line ends for Windows (CRLF=ON), so that every editor there shows its
# lines, and with LF ends for the Linux packages.
#   cmake -DGROFF=... -DINPUT=rotaline.1 -DOUTPUT=rotaline.txt [-DCRLF=ON] -P render-text.cmake
# A warning of groff fails the rendering, as it would fail the manual's test.
execute_process(
  COMMAND "${GROFF}" -ww -man -Tascii -P-cbou "${INPUT}"
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${INPUT} cleanly (${result}):\n${warnings}")
endif()
if(CRLF)
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE "${OUTPUT}" "${text}")
