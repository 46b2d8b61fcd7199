// The process entry of a program built on Quarnel (entry.cpp, linked into the
// program only). It reads the raw command line and the start-up information
// and calls the program's ToolMain with the four values a Windows program
// entry receives; ToolMain's result is the exit status.
#pragma once

#include <cstdint>

#include "os/os.h"

// Provided by the program. Only the command line is meant to be used.
int32_t ToolMain(OsHandle module, OsHandle previousInstance, const char* commandLine, int32_t showWindow);
