// Where the log goes: the program's own path in its ordinary form, and the
// log base path derived from it and the log name.
#include <cstring>

#include "diag_internal.h"
#include "strings.h"

void DiagPlainProgramPath(char* path) {
    if (StrPrefixNoCase(path, "\\\\?\\UNC\\")) {
        std::memmove(path + 2, path + 8, std::strlen(path + 8) + 1);
    } else if (StrPrefixNoCase(path, "\\\\?\\")) {
        std::memmove(path, path + 4, std::strlen(path + 4) + 1);
    }
}

void DiagDeriveLogBase(const char* programPath, const char* logName, char* logBase) {
    const bool absolute = (logName[0] != '\0' && logName[1] == ':') || logName[0] == '/' || logName[0] == '\\';
    if (absolute) {
        StrCopyN(logBase, logName, kDiagPathCapacity);
        return;
    }
    StrCopyN(logBase, programPath, kDiagPathCapacity);
    int32_t folderLength = 0;
    for (int32_t i = 0; logBase[i] != '\0'; ++i) {
        if (logBase[i] == '\\' || logBase[i] == '/') folderLength = i + 1;
    }
    // Without the program's folder the name would be relative: a log in the
    // current folder, which may be the very folder the tool rotates.
    if (folderLength == 0) {
        logBase[0] = '\0';
        return;
    }
    const char* name = StrLength(logName) < 2 ? "debug.log" : logName;
    StrCopyN(logBase + folderLength, name, kDiagPathCapacity - folderLength);
}
