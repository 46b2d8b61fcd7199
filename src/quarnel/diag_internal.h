// What the channel's own files and its tests share beyond the channel's
// contract (diag.h): the sink and its two halves, the channel's state, and the
// derivation of the log base path.
#pragma once

#include <cstdint>

#include "diag.h"

// Composes a message into the text buffer and hands it to DiagEmit. Kind
// kDiagFatalText uses the fatal layout with prefix, and then runs the fatal
// hook (DiagSetFatalHook).
int32_t DiagFormat(int32_t kind, const char* prefix, const char* format, TextArgList args);

// The sink: console, then the log-file half.
int32_t DiagEmit(const char* text, int32_t kind);

const char* DiagLogBasePath();
uint32_t DiagStartThread();
const char* DiagTextBuffer();  // the shared buffer messages are composed in

// Turns the extended forms "\\?\UNC\server\..." and "\\?\C:\..." of a program
// path into their ordinary forms, in place.
void DiagPlainProgramPath(char* path);

// Where the log goes: beside the program, unless the program is installed.
// An installed program (its folder has ../share/NAME/installed beside it,
// NAME being its file name less any extension, which the install writes)
// never writes under its prefix: it logs in the platform's place for logs
// (kOsHasLogPlace), made when the log is first opened.
struct DiagLogPlace {
    char folder[kDiagPathCapacity];  // with its final separator; empty: the log has no place
    uint32_t mode;                   // what a missing folder of it is made with; 0: it is not made
    int32_t installed;               // 1 for an installed program
};
void DiagFindLogPlace(const char* programPath, DiagLogPlace* place);

// An installed program's place for logs: /var/log/NAME/ for the superuser;
// for another user STATE/NAME/ with the absolute XDG_STATE_HOME given as
// stateHome, else HOME/.local/state/NAME/ with an absolute HOME (a variable
// that is unset, empty or relative counts as none, as the XDG base directory
// rules say). 1 with the folder, or 0 with it empty when there is none or it
// would have 260 characters or more.
int32_t DiagStateLogFolder(const char* name, int32_t superuser, const char* stateHome, const char* home, char* folder);

// The log base path for a log name: the name itself when it is absolute, else
// the name in the folder of programPath (a folder with its final separator
// counts as its own); "debug.log" for a name under 2 characters. Empty, which
// writes no log, when programPath has no folder (the program's own path could
// not be had, or an installed program's log has no place).
void DiagDeriveLogBase(const char* programPath, const char* logName, char* logBase);

// The file half keeps the place DiagStartup found: it makes the folder of an
// installed program's log and says why a log has no place.
void DiagLogSetPlace(const DiagLogPlace* place);

// The log-file half of the sink, and its close.
void DiagLogWrite(const char* text, int32_t kind);
void DiagLogClose();
