// The folder scan: lists the files of the source folder, orders them by
// last-write time, leaves the first Count of them in place and moves, copies
// or deletes every other one, printing one line per file (and a failure line
// for an action that is refused or fails). In test mode every line is printed
// and nothing changes.
#pragma once

#include <cstdint>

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
    int32_t Unread;                  // 1 when the listing could not read the entry's status: never acted on
};

// 1 after a scan in which every file that was to be acted on was acted on
// (in test mode: none would be refused); 0 when the source folder cannot be
// listed or a file got a FAILED line. The DONE line counts the files done.
int32_t FolderScan(RunSettings* settings);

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
