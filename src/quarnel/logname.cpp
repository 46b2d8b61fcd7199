// Where the log goes: the program's own path in its ordinary form, the folder
// of the log (beside the program, or an installed program's place for logs)
// and the log base path derived from it and the log name.
#include <cstring>
#include <initializer_list>

#include "diag_internal.h"
#include "os/os.h"
#include "strings.h"

namespace {

// What an installed program finds beside its bin folder: the install writes it.
const char kInstalledMarker[] = "/installed";

constexpr uint32_t kSuperuserFolderMode = 0750;  // root's log folder, readable by its group (adm)
constexpr uint32_t kUserFolderMode = 0700;       // what the XDG rules ask for a user's state folder

// The length of path's folder part with its final separator; 0 without one.
int32_t FolderLength(const char* path) {
    int32_t length = 0;
    for (int32_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/') length = i + 1;
    }
    return length;
}

// Joins the pieces into path; false, with path cut, when they do not fit.
bool Join(char* path, int32_t capacity, std::initializer_list<const char*> pieces) {
    path[0] = '\0';
    int32_t length = 0;
    for (const char* piece : pieces) {
        if (!StrCopyN(path + length, piece, capacity - length)) return false;
        length += StrLength(path + length);
    }
    return true;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The program's file name without its extension (the text after a '.' that
// is not its first character): the name its installed files go by.
void ProgramName(const char* programPath, char* name) {
    StrCopyN(name, programPath + FolderLength(programPath), kDiagPathCapacity);
    for (int32_t i = StrLength(name) - 1; i >= 1; --i) {
        if (name[i] == '.') {
            name[i] = '\0';
            return;
        }
    }
}

// Whether the program was installed: its folder has ../share/NAME/installed
// beside it, whatever prefix it was installed to.
bool IsInstalled(const char* programPath, const char* name) {
    char folder[kDiagPathCapacity];
    StrCopyN(folder, programPath, FolderLength(programPath) + 1);
    char marker[2 * kDiagPathCapacity + sizeof kInstalledMarker];
    return Join(marker, sizeof marker, {folder, "../share/", name, kInstalledMarker}) && OsPathExists(marker) != 0;
}

}  // namespace

void DiagPlainProgramPath(char* path) {
    if (StrPrefixNoCase(path, "\\\\?\\UNC\\")) {
        std::memmove(path + 2, path + 8, std::strlen(path + 8) + 1);
    } else if (StrPrefixNoCase(path, "\\\\?\\")) {
        std::memmove(path, path + 4, std::strlen(path + 4) + 1);
    }
}

int32_t DiagStateLogFolder(const char* name, int32_t superuser, const char* stateHome, const char* home, char* folder) {
    bool fits = false;
    if (superuser != 0) {
        fits = Join(folder, kDiagPathCapacity, {"/var/log/", name, "/"});
    } else if (IsAbsolute(stateHome)) {
        fits = Join(folder, kDiagPathCapacity, {stateHome, "/", name, "/"});
    } else if (IsAbsolute(home)) {
        fits = Join(folder, kDiagPathCapacity, {home, "/.local/state/", name, "/"});
    }
    if (!fits) folder[0] = '\0';
    return fits ? 1 : 0;
}

void DiagFindLogPlace(const char* programPath, DiagLogPlace* place) {
    *place = DiagLogPlace{};
    char name[kDiagPathCapacity];
    ProgramName(programPath, name);
    if (!kOsHasLogPlace || name[0] == '\0' || !IsInstalled(programPath, name)) {
        StrCopyN(place->folder, programPath, FolderLength(programPath) + 1);
        return;
    }
    place->installed = 1;
    const int32_t superuser = OsIsSuperuser();
    if (DiagStateLogFolder(name, superuser, OsEnvironment("XDG_STATE_HOME"), OsEnvironment("HOME"), place->folder)) {
        place->mode = superuser != 0 ? kSuperuserFolderMode : kUserFolderMode;
    }
}

void DiagDeriveLogBase(const char* programPath, const char* logName, char* logBase) {
    const bool absolute = (logName[0] != '\0' && logName[1] == ':') || logName[0] == '/' || logName[0] == '\\';
    if (absolute) {
        StrCopyN(logBase, logName, kDiagPathCapacity);
        return;
    }
    StrCopyN(logBase, programPath, kDiagPathCapacity);
    const int32_t folderLength = FolderLength(logBase);
    // Without the program's folder the name would be relative: a log in the
    // current folder, which may be the very folder the tool rotates.
    if (folderLength == 0) {
        logBase[0] = '\0';
        return;
    }
    const char* name = StrLength(logName) < 2 ? "debug.log" : logName;
    StrCopyN(logBase + folderLength, name, kDiagPathCapacity - folderLength);
}
