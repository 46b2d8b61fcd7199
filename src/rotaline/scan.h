// The folder scan: lists the files of the source folder, orders them by
// last-write time, leaves the first Count of them in place and moves, copies
// or deletes every other one, printing one line per file (and a failure line
// for an action that is refused or fails). In test mode every line is printed
// and nothing changes.
#pragma once

#include <cstdint>

#include "quarnel/file.h"
#include "quarnel/minutetime.h"
#include "quarnel/os/os.h"
#include "winmain.h"

inline constexpr int32_t kRecordNameCapacity = 300;  // a file name in a record
inline constexpr int32_t kRecordsPerBlock = 100;     // pool members per block
inline constexpr int32_t kEntryNameCapacity = 320;   // the entry name before the record is made

// One file of the source folder; a member of the scan's pool.
struct FileRecord {
    char Name[kRecordNameCapacity];  // as the listing gives it, without folder
    MinuteTime Time;                 // last write in local time; 0 when it could not be converted
    FileRecord* Next;                // null for the last record
    int32_t Serial;                  // creation order, from 0: the tie-break among equal times
    OsFileId Id;                     // the listed entry's identity: an action checks it is still that file
    uint64_t Size;                   // length in bytes, as the listing gives it
    int32_t NameCut;                 // 1 when Name holds only the start of a longer name: never acted on
    DirWriteTime Written;            // last write in UTC, to the nanosecond
};

// 1 after a scan in which every file that was to be acted on was acted on
// (in test mode: none would be refused); 0 when the source folder cannot be
// listed or a file got a FAILED line. The DONE line counts the files done.
// With settings->Plan the dry run also writes its plan (plan_file.h).
int32_t FolderScan(RunSettings* settings);

// --- The steps of a scan, which the apply of a plan takes too ---------------

struct FolderEnum;
struct MemPool;
struct PlanFiles;
struct ActionPlan;

// The files of settings->Source as records: folders, the own log, the files
// the /MATCH pattern does not select and, with planFiles, the plan's own
// files are left out.
struct Listing {
    FolderEnum* folder;
    MemPool* pool;
    FileRecord* first;  // in the reverse of the listing's order
};

// 1 with the listing made and closed; 0 after the "Error opening directory"
// line when the folder cannot be listed (nothing is left to end then).
int32_t ScanListFolder(const RunSettings* settings, const PlanFiles* planFiles, Listing* listing);
void ScanListingEnd(Listing* listing);

// A file's line: SKIP, or its action's (MOVE for a move or a copy, DELETE),
// with the date and time of its Time.
void ScanPrintSkip(const FileRecord* record);
void ScanPrintAction(const ActionPlan* plan, const FileRecord* record);
void ScanPrintFailed(const char* name, const char* reason);

// The action's line, then the action unless it is refused or the run only
// reports, and the FAILED line when it is not done. Null when it was done
// (or, in test mode, would be), else why not.
const char* ScanActOn(const ActionPlan* plan, const FileRecord* record);

// After the last file: the copies made durable (else a FAILED line for the
// target folder, shown as shownTarget) and the DONE line. 1 when the copies
// are durable.
int32_t ScanEnd(ActionPlan* plan, const char* shownTarget, int32_t done);

// SortRecords' modes.
inline constexpr int32_t kSortNewestFirst = 1;
inline constexpr int32_t kSortOldestFirst = 0;

// Orders the list whose first record *first holds: kSortNewestFirst, or any
// other mode oldest first. Returns 1.
int32_t SortRecords(FileRecord** first, int32_t mode);

void* RecordNext(void* record);
int32_t RecordSetNext(void* record, void* next);

// 1 when b belongs before a: b is newer, or of the same time and made later.
int32_t CompareNewestFirst(void* context, void* a, void* b);
// 1 when b belongs before a: b is older, or of the same time and made earlier.
int32_t CompareOldestFirst(void* context, void* a, void* b);
