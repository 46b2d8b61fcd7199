# The Windows build's run of a program whose own path has 260 characters or
# more. Windows starts such a program for no caller (the test programs'
# CreateProcess among them), but Wine's own loader does, from the host side:
# this script runs the real program that way, as ToolLogPlace.
# ProgramPathTooLongForTheLog does on POSIX, and compares the whole output.
#
#   cmake -DEMULATOR=<the emulator, its list joined by |> -DTOOL=<rotaline.exe>
#         -DWORK=<a folder of its own> -P tool_log_long_path.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
get_filename_component(program "${TOOL}" NAME)

file(REMOVE_RECURSE "${WORK}")
# A program path of 265 characters, in two folders, with room left on the
# command line.
string(LENGTH "${WORK}/${program}" room)
math(EXPR left "265 - ${room} - 2")
if(left LESS 2)
  message(FATAL_ERROR "the build folder's path ${WORK} leaves no room for the program's folders")
endif()
math(EXPR half "${left} / 2")
math(EXPR rest "${left} - ${half}")
string(REPEAT d ${half} first)
string(REPEAT e ${rest} second)
set(deep "${WORK}/${first}/${second}")
set(shallow "${WORK}/shallow")
set(work "${WORK}/work")
file(MAKE_DIRECTORY "${deep}" "${shallow}" "${work}")
file(COPY "${TOOL}" DESTINATION "${deep}")
file(COPY "${TOOL}" DESTINATION "${shallow}")
file(WRITE "${work}/a.txt" "a")
file(WRITE "${work}/b.txt" "b")
string(LENGTH "${deep}/${program}" length)
if(length LESS 260)
  message(FATAL_ERROR "the program's path has ${length} characters, fewer than 260")
endif()

function(run folder)
  execute_process(COMMAND ${emulator} "${folder}/${program}" -debug /Test WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()

# The same run from a short path, with its log, gives the console text.
run("${shallow}")
set(placed "${out}")
set(placedStatus "${status}")
file(REMOVE "${shallow}/debug.log")
file(GLOB before RELATIVE "${work}" "${work}/*")

run("${deep}")
set(notice "Internal error...\nNo log file for this run: the program's own path is unknown or 260 characters or more, and the log is never put in the current folder\n")
set(failures "")
if(NOT status EQUAL placedStatus)
  string(APPEND failures "exit status ${status}, not ${placedStatus} as with a log\n")
endif()
if(NOT out STREQUAL placed)
  string(APPEND failures "console:\n${out}\nnot as with a log:\n${placed}\n")
endif()
if(NOT err STREQUAL notice)
  string(APPEND failures "standard error:\n[${err}]\nnot:\n[${notice}]\n")
endif()
file(GLOB after RELATIVE "${work}" "${work}/*")
if(NOT after STREQUAL before)
  string(APPEND failures "the current folder holds [${after}], not [${before}]\n")
endif()
file(GLOB beside RELATIVE "${deep}" "${deep}/*")
if(NOT beside STREQUAL program)
  string(APPEND failures "the program's folder holds [${beside}], not [${program}]\n")
endif()
file(REMOVE_RECURSE "${WORK}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
