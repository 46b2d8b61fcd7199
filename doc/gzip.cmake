# Compresses a file for the Linux packages as Debian wants its manual pages
# and changelogs: the best compression, and no name or time stamp in the
# header, so that the same input always gives the same bytes.
#   cmake -DGZIP=... -DINPUT=rotaline.1 -DOUTPUT=rotaline.1.gz -P gzip.cmake
execute_process(COMMAND "${GZIP}" -9n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip could not compress ${INPUT} (${result})")
endif()
