// The folder enumerator: lists the entries of one folder, one at a time, in
// the order the system gives them (no sorting, no filtering), and answers for
// the current entry its name, whether it is a folder and its last-write time.
//
// Use: DirCreate; DirFirst; the entry queries, then DirNext until it returns
// 0; DirClose; DirDestroy. DirFirst may run again after DirClose. Before the
// first successful DirFirst the queries read an empty entry.
//
// Symbolic links (POSIX): a link to a folder counts as a folder; a link to a
// file, or a dangling link, counts as a file, with the target's time or, when
// the target cannot be read, the link's own. Callers act on the entry's name,
// so whatever they do acts on the link itself, never on what it points to.
// In a folder that may be read but not searched the folders (".", ".." and
// subfolders) still count as folders, as the listing gives them, and no
// entry's time can be converted.
#pragma once

#include <cstdint>

#include "minutetime.h"
#include "os/os.h"

inline constexpr int32_t kDirPathCapacity = kOsFolderPathBytes;  // 320, more on Windows

// DirFirst's patternFlag: list every entry of a folder, or the entries a
// search pattern matches.
inline constexpr int32_t kDirWholeFolder = 0;
inline constexpr int32_t kDirPattern = 1;

// The enumerator's layout is its own (file_internal.h); callers hold a pointer.
struct FolderEnum;

int32_t DirCreate(FolderEnum** folder);

// Opens the listing of path: with patternFlag 0 every entry of the folder (a
// separator and "*" are added), otherwise path is a search pattern whose last
// component may hold '*' and '?'. 1 with the first entry read; 0 when the
// listing cannot be opened, nothing matches, or path has kDirPathCapacity
// characters or more.
int32_t DirFirst(FolderEnum* folder, int32_t patternFlag, const char* path);

// As DirFirst of the whole folder at path, listing the folder as opened
// (POSIX): through a handle of its own, never by path again, so that what is
// listed is the folder the actions work in, however path is renamed or
// replaced meanwhile. With opened null, and on Windows, DirFirst of path.
int32_t DirFirstIn(FolderEnum* folder, OsFolder* opened, const char* path);

int32_t DirNext(FolderEnum* folder);  // 0 when no entry is left

// Copies the current entry's name, cut to capacity - 1 characters.
int32_t DirEntryName(FolderEnum* folder, char* destination, int32_t capacity);

// The current entry's last-write time in local time; 0 (out untouched) when
// it cannot be converted, also when it lies outside what a MinuteTime holds
// (before 31 December 1969 or after 2155).
int32_t DirEntryTime(FolderEnum* folder, MinuteTime* time);

int32_t DirIsFolder(FolderEnum* folder);

// The current entry's length in bytes as the listing gives it, 64-bit on
// every platform: a sparse file's whole length; on POSIX what a link points
// to (a dangling link's own length), on Windows the link's own entry; 0 when
// the listing could not read the entry's status. Returns 1.
int32_t DirEntrySize(FolderEnum* folder, uint64_t* size);

// The current entry's identity (of a link itself, not of what it points to);
// zero where the listing gives none. Returns 1.
int32_t DirEntryId(FolderEnum* folder, OsFileId* id);

// The current entry's identity as the system has it, looked up where the
// listing gives none (Windows opens the entry: ask only where the answer is
// needed). The listing must be of folderPath, which ends in its separator or
// is empty. 1, or 0 when it cannot be read.
int32_t DirLookUpEntryId(FolderEnum* folder, const char* folderPath, OsFileId* id);

// Reads the current entry's identity, length and last-write time from the
// entry itself, for the queries above and DirEntryWriteTime to give (Windows
// opens the entry: its listing may give an older length and time for a file
// that another program holds open and writes to). The listing must be of
// folderPath, as for DirLookUpEntryId. 1, or 0 with the entry as listed when
// it cannot be read.
int32_t DirLookUpEntry(FolderEnum* folder, const char* folderPath);

// A last-write time in UTC to the nanosecond (Windows counts 100 ns steps).
struct DirWriteTime {
    int64_t seconds;      // since 1970-01-01 00:00 UTC; negative before
    int32_t nanoseconds;  // within that second: 0 to 999999999
    int32_t known;        // 0: the listing could read no time, and the other two are 0
};

// The current entry's last-write time in UTC. 1, or 0 with known 0 when the
// listing could read none, or gives one that no system converts.
int32_t DirEntryWriteTime(FolderEnum* folder, DirWriteTime* time);

// The local minute of a UTC time, as DirEntryTime gives it for an entry last
// written then: 1, or 0 (out untouched) when the time is not known or is
// outside what a MinuteTime holds.
int32_t DirWriteTimeMinutes(const DirWriteTime* time, MinuteTime* minutes);

// A UTC time as a count of minutes since 1 January 1970, 00:00 UTC
// (CalendarToMinutes64's count), whatever its year: rounded down to its
// minute, and unmoved by any change of the local clock. 0 (out untouched)
// when the time is not known.
int32_t DirWriteTimeUtcMinutes(const DirWriteTime* time, int64_t* minutes);

// A UTC time in local time as such a count, for a date a MinuteTime cannot
// hold; 0 (out untouched) when the system cannot convert it.
int32_t DirWriteTimeLocalMinutes(const DirWriteTime* time, int64_t* minutes);

// 1 when the current entry's name, as the system has it, fits capacity
// characters with its terminator; 0 when DirEntryName would cut it, so that
// the cut name must not be acted on: it may name nothing, or another file.
int32_t DirEntryNameFits(FolderEnum* folder, int32_t capacity);

// 1 when the listing read the current entry's status (its time and
// identity); 0 when it could not (POSIX: for a reason other than the entry
// being gone, which the listing passes over), so that nothing may act on it.
int32_t DirEntryHasStatus(FolderEnum* folder);
int32_t DirClose(FolderEnum* folder);  // harmless when nothing is open
int32_t DirDestroy(FolderEnum** folder);

// Why the last DirFirst returned 0: the system's error number (OsErrorText
// gives its text), or 0 when no system call was made (a path too long).
int32_t DirListingError(FolderEnum* folder);

// --- A listing of a test's own ---------------------------------------------------
// Tests replace the system's folder search and its local time of a file time,
// to list entries of any time as a listing in any zone would give them: a
// stand-in search starts the system's own (OsFindFirst, which OsFindClose
// ends) and rewrites the entries it gives. A null member keeps the system's
// own call; DirListingReplace(nullptr) puts every one back. Not for use while
// a listing is open.
struct DirListingCalls {
    OsFind* (*findFirst)(const char* pattern, OsFindData* entry);
    int32_t (*findNext)(OsFind* search, OsFindData* entry);
    int32_t (*localTime)(uint64_t fileTime, OsCalendarTime* local);
};
void DirListingReplace(const DirListingCalls* calls);
