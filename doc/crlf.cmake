# Copies a text file with CR LF line ends, for the Windows package:
#   cmake -DINPUT=LICENSE -DOUTPUT=LICENSE.txt -P crlf.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
