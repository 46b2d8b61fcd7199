// The channel's own log file (and the tool's other files of its own) among
// the entries of the source folder. The
// scan leaves it out as it leaves out folders, matched by identity (however
// it is named, hard links included): a run that writes its log into the
// folder it rotates must neither act on that log nor give it a kept place.
//
// Use: OwnLogOf once before the listing, OwnLogIsEntry for each entry.
#pragma once

#include <cstdint>

#include "quarnel/file.h"

struct OwnLog {
    int32_t known;       // 1 when a log is open or to be written and its file is there
    OsFileId id;         // that file's identity
    const char* folder;  // the folder listed, with its separator (or empty)
};

// Asks the channel for its log file, for a listing of folder.
OwnLog OwnLogOf(const char* folder);

// Another file of the tool's own, named by path (the metrics file), for a
// listing of folder; none for an empty path.
OwnLog OwnFileOf(const char* path, const char* folder);

// 1 when the listing's current entry is the log file itself. Asks the system
// nothing while no log is known.
int32_t OwnLogIsEntry(const OwnLog* log, FolderEnum* listing);
