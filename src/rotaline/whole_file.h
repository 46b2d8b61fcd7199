// A file of the tool's own written whole or not at all (the plan of /PLAN,
// the metrics file of /METRICS): made under a temporary name beside it that
// no other run uses, written, made durable and renamed over its name, so
// that a reader finds the old file or the new one, never a part of one.
//
// The temporary name is the file's path, '.', the process id, '-', a serial
// and ".tmp" ("app.plan.4242-0.tmp"). The name is created exclusively, and
// one that is taken (left by a stopped run of the same process id) gives way
// to the next serial: a run removes no temporary name but its own.
//
// Use: WholeFileBegin, WholeFileWrite as often as needed (after a failed
// write it writes nothing and keeps the first error), then WholeFileCommit,
// or WholeFileDiscard to give up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "actions.h"
#include "quarnel/os/os.h"

inline constexpr int32_t kWholeFileMostSerials = 100;  // temporary names a run tries
// A path of the actions' capacity and its temporary name's ".PID-SERIAL.tmp".
inline constexpr int32_t kWholeFileTemporaryCapacity = kActionPathCapacity + 32;

struct WholeFile {
    OsDataFile* file;  // null once committed or discarded
    char temporary[kWholeFileTemporaryCapacity];
    int32_t error;  // the first write that failed; 0
};

// The temporary name of path for process and serial, in name.
void WholeFileTemporaryName(const char* path, uint32_t process, int32_t serial, char* name, int32_t capacity);

// 1 when entry is a temporary name of the file fileName (without its folder),
// with the process id of its run in *process; else 0.
int32_t WholeFileIsTemporaryName(const char* fileName, const char* entry, uint32_t* process);

// The last component of path: the file's name without its folder.
const char* WholeFileNameOf(const char* path);

// Where the temporary names of one file are, which a listing of its folder
// leaves out: they are the tool's own, a stopped run's too, and a run removes
// none but its own.
struct WholeFileTemporaries {
    OsFileId folder;                 // the file's folder; zero: not known, and none is left out
    char name[kActionPathCapacity];  // the file's name without its folder; empty: no file
};

// The temporaries of the file at path; none for an empty path.
void WholeFileTemporariesOf(const char* path, WholeFileTemporaries* temporaries);

// 1 when entry, a name that a listing of folder gave (empty: the current
// folder), is one of them. Asks the system about the folder only for a name
// of their form.
int32_t WholeFileIsTemporaryIn(const WholeFileTemporaries* temporaries, const char* entry, const char* folder);

// Creates a temporary name of path, readable as access says. 0, or the
// system's error number (ENAMETOOLONG: path has kActionPathCapacity bytes or
// more).
int32_t WholeFileBegin(WholeFile* whole, const char* path, OsDataAccess access);

void WholeFileWrite(WholeFile* whole, const char* bytes, std::size_t count);

// Makes what was written durable and renames it over path. 0, or the first
// error number: *named is 0 when path still names what it named before (the
// temporary name is removed), 1 when the new file has its name but the name
// may not be on the disk yet.
int32_t WholeFileCommit(WholeFile* whole, const char* path, int32_t* named);

// Removes the temporary name; nothing once committed or discarded.
void WholeFileDiscard(WholeFile* whole);
