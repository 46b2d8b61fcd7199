#include "own_log.h"

#include "quarnel/check.h"
#include "quarnel/diag.h"

namespace {

const char kModule[] = "own_log";

}  // namespace

OwnLog OwnLogOf(const char* folder) {
    CheckPointer(folder, kModule);
    OwnLog log{};
    log.known = DiagLogFileId(&log.id);
    log.folder = folder;
    return log;
}

OwnLog OwnFileOf(const char* path, const char* folder) {
    CheckPointer(path, kModule);
    CheckPointer(folder, kModule);
    OwnLog file{};
    file.known = path[0] != '\0' ? OsLogPathId(path, &file.id) : 0;
    file.folder = folder;
    return file;
}

int32_t OwnLogIsEntry(const OwnLog* log, FolderEnum* listing) {
    CheckPointer(log, kModule);
    CheckPointer(listing, kModule);
    if (log->known == 0) return 0;
    OsFileId id{};
    if (DirLookUpEntryId(listing, log->folder, &id) == 0) return 0;
    return id.volume == log->id.volume && id.index == log->id.index ? 1 : 0;
}
