// What the channel's own files and its tests share beyond the channel's
// contract (diag.h): the sink and its two halves, the channel's state, and the
// derivation of the log base path.
#pragma once

#include <cstdint>

#include "diag.h"

// Composes a message into the text buffer and hands it to DiagEmit. Kind
// kDiagFatalText uses the fatal layout with prefix.
int32_t DiagFormat(int32_t kind, const char* prefix, const char* format, TextArgList args);

// The sink: console, then the log-file half.
int32_t DiagEmit(const char* text, int32_t kind);

const char* DiagLogBasePath();
uint32_t DiagStartThread();
const char* DiagTextBuffer();  // the shared buffer messages are composed in

// Turns the extended forms "\\?\UNC\server\..." and "\\?\C:\..." of a program
// path into their ordinary forms, in place.
void DiagPlainProgramPath(char* path);

// The log base path for a log name: the name itself when it is absolute, else
// the name in the program's folder ("debug.log" for a name under 2 characters);
// empty, which writes no log, when the program path has no folder (the
// program's own path could not be had).
void DiagDeriveLogBase(const char* programPath, const char* logName, char* logBase);

// The log-file half of the sink, and its close.
void DiagLogWrite(const char* text, int32_t kind);
void DiagLogClose();
