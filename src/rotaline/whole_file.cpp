#include "whole_file.h"

#include <cerrno>
#include <cstring>

#include "quarnel/check.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"

namespace {

const char kModule[] = "whole_file";

// Digits, at most ten of them, at text: their value, and where they end; null
// when there are none, or more, or the value does not fit 32 bits.
const char* DigitsAt(const char* text, uint32_t* value) {
    uint64_t number = 0;
    const char* at = text;
    for (; *at >= '0' && *at <= '9' && at - text < 10; ++at) number = number * 10 + static_cast<uint64_t>(*at - '0');
    if (at == text || (*at >= '0' && *at <= '9') || number > UINT32_MAX) return nullptr;
    *value = static_cast<uint32_t>(number);
    return at;
}

bool IsSeparator(char c) { return c == kOsPathSeparator || (kOsForeignSeparator != '\0' && c == kOsForeignSeparator); }

// The temporary file is closed and its name removed.
void Remove(WholeFile* whole) {
    OsDataClose(whole->file);
    whole->file = nullptr;
    OsDataRemove(whole->temporary);
}

}  // namespace

void WholeFileTemporaryName(const char* path, uint32_t process, int32_t serial, char* name, int32_t capacity) {
    CheckPointer(path, kModule);
    CheckPointer(name, kModule);
    TextFormat(name, capacity, "%s.%u-%d.tmp", path, process, serial);
}

int32_t WholeFileIsTemporaryName(const char* fileName, const char* entry, uint32_t* process) {
    CheckPointer(fileName, kModule);
    CheckPointer(entry, kModule);
    CheckPointer(process, kModule);
    const int32_t length = StrLength(fileName);
    if (length == 0 || std::strncmp(entry, fileName, static_cast<std::size_t>(length)) != 0 || entry[length] != '.') {
        return 0;
    }
    uint32_t serial = 0;
    const char* at = DigitsAt(entry + length + 1, process);
    if (at == nullptr || *at != '-' || (at = DigitsAt(at + 1, &serial)) == nullptr) return 0;
    return std::strcmp(at, ".tmp") == 0 ? 1 : 0;
}

const char* WholeFileNameOf(const char* path) {
    CheckPointer(path, kModule);
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (IsSeparator(*at)) name = at + 1;
    }
    return name;
}

void WholeFileTemporariesOf(const char* path, WholeFileTemporaries* temporaries) {
    CheckPointer(path, kModule);
    CheckPointer(temporaries, kModule);
    *temporaries = WholeFileTemporaries{};
    if (path[0] == '\0') return;
    StrCopyN(temporaries->name, WholeFileNameOf(path), kActionPathCapacity);
    char folder[kActionPathCapacity];
    StrCopyN(folder, path, kActionPathCapacity);
    folder[WholeFileNameOf(folder) - folder] = '\0';
    if (!OsLogPathId(folder[0] != '\0' ? folder : ".", &temporaries->folder)) temporaries->folder = OsFileId{};
}

int32_t WholeFileIsTemporaryIn(const WholeFileTemporaries* temporaries, const char* entry, const char* folder) {
    CheckPointer(temporaries, kModule);
    CheckPointer(entry, kModule);
    CheckPointer(folder, kModule);
    uint32_t process = 0;
    if (temporaries->name[0] == '\0' || !WholeFileIsTemporaryName(temporaries->name, entry, &process)) return 0;
    const OsFileId& own = temporaries->folder;
    OsFileId listed{};
    if ((own.volume == 0 && own.index == 0) || !OsLogPathId(folder[0] != '\0' ? folder : ".", &listed)) return 0;
    return listed.volume == own.volume && listed.index == own.index ? 1 : 0;
}

int32_t WholeFileBegin(WholeFile* whole, const char* path, OsDataAccess access) {
    CheckPointer(whole, kModule);
    CheckPointer(path, kModule);
    *whole = WholeFile{};
    if (StrLength(path) >= kActionPathCapacity) return ENAMETOOLONG;  // its temporary name would be cut
    int32_t error = EEXIST;
    for (int32_t serial = 0; serial < kWholeFileMostSerials && error == EEXIST; ++serial) {
        WholeFileTemporaryName(path, OsProcessId(), serial, whole->temporary, kWholeFileTemporaryCapacity);
        whole->file = OsDataCreate(whole->temporary, access, &error);
        if (whole->file != nullptr) return 0;
    }
    return error;
}

void WholeFileWrite(WholeFile* whole, const char* bytes, std::size_t count) {
    CheckPointer(whole, kModule);
    if (whole->error == 0) whole->error = OsDataWrite(whole->file, bytes, count);
}

int32_t WholeFileCommit(WholeFile* whole, const char* path, int32_t* named) {
    CheckPointer(whole, kModule);
    CheckPointer(path, kModule);
    CheckPointer(named, kModule);
    *named = 0;
    if (whole->error == 0) whole->error = OsDataSync(whole->file);
    if (whole->error != 0) {
        Remove(whole);
        return whole->error;
    }
    OsDataClose(whole->file);
    whole->file = nullptr;
    const int32_t error = OsDataReplace(whole->temporary, path, named);
    if (error != 0 && *named == 0) OsDataRemove(whole->temporary);
    return error;
}

void WholeFileDiscard(WholeFile* whole) {
    CheckPointer(whole, kModule);
    if (whole->file != nullptr) Remove(whole);
}
