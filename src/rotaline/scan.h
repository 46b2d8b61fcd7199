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

// UtcMinutes of a file whose time cannot be read: before every other.
inline constexpr int64_t kNoUtcMinutes = INT64_MIN;
// LocalOffset where the local time cannot be given.
inline constexpr int32_t kNoLocalOffset = INT32_MIN;

// One file of the source folder; a member of the scan's pool.
//
// The last write is held twice, both made from the listing's UTC time to the
// nanosecond (RecordSetTimes), which a plan records. Time, the local minute,
// is what the file's line prints. UtcMinutes is what the order and /AGE
// compare: unlike local time it never runs back or jumps when the clocks
// change, and it holds every year. Where Time is 0 (31 December 1969, 00:00,
// or a date it cannot hold) the line is printed from UtcMinutes + LocalOffset.
// With WrittenSecond and WrittenNanoseconds UtcMinutes gives back the UTC time
// (RecordWritten): a record stays 360 bytes, 36,000 in each block of a pool.
struct FileRecord {
    char Name[kRecordNameCapacity];  // as the listing gives it, without folder
    MinuteTime Time;                 // last write in local time; 0 when it could not be converted
    FileRecord* Next;                // null for the last record
    int64_t UtcMinutes;              // last write in UTC minutes since 1970; kNoUtcMinutes when unreadable
    int32_t Serial;                  // creation order, from 0: the tie-break among equal times
    int32_t LocalOffset;             // where Time is 0: minutes local time is ahead of UTC, or kNoLocalOffset
    OsFileId Id;                     // the listed entry's identity: an action checks it is still that file
    uint64_t Size;                   // length in bytes, as the listing gives it
    uint8_t NameCut;                 // 1 when Name holds only the start of a longer name: never acted on
    uint8_t Unread;                  // 1 when the listing could not read the entry's status: never acted on
    uint8_t WrittenSecond;           // the last write's second within its UTC minute, 0 to 59
    int32_t WrittenNanoseconds;      // and its nanosecond within that second
};

// Sets the record's times from its last write in UTC: Time, UtcMinutes, the
// second and nanosecond and, where Time is 0, LocalOffset, as a listing's
// record and a plan's get them. Returns 1.
int32_t RecordSetTimes(FileRecord* record, const DirWriteTime* written);

// The record's last write in UTC as RecordSetTimes was given it (known 0
// where no time can be read).
DirWriteTime RecordWritten(const FileRecord* record);

// The local date and time a record's line shows (month 1 to 12): the real
// one, of any year the system can convert; 12/31/1969 00:00 for a time that
// cannot be read or converted. Returns 1.
int32_t RecordShownTime(const FileRecord* record, CalendarMinute* shown);

// Which records stay: the first count of the order, with an age every file
// written less than youngMinutes before runStart (UTC minutes), and with a
// size the records at the front of the order while their sizes add up to no
// more than it (so a record that does not fit ends the size rule for the
// rest). A time after the run's start is young; one that cannot be read is
// not.
struct KeepRule {
    int32_t count;
    int32_t youngMinutes;  // 0: no age limit
    int64_t runStart;
    uint64_t size;  // 0: no size limit
};

// 1 when the record at index of the order stays, else 0; total is the sizes
// of the records walked so far, this one included.
int32_t RecordStays(const KeepRule* rule, int32_t index, uint64_t total, const FileRecord* record);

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

// The files of the folder the actions list (plan->listedFolder, on POSIX
// through plan->listed, the folder as the actions opened it) as records:
// folders, the own log, the metrics file and its temporary names, the files
// the /MATCH pattern does not select, the actions' private names, the names a
// file system gives open files that were deleted and, with planFiles, the
// plan's own files are left out.
struct Listing {
    FolderEnum* folder;
    MemPool* pool;
    FileRecord* first;       // in the reverse of the listing's order
    int32_t recoveryFailed;  // a FAILED line for what a stopped run left (RecoverFolder)
};

// 1 with the listing made and closed; 0 after the "Error opening directory"
// line and the system's reason on standard error when the folder cannot be
// listed (nothing is left to end then). A listing that meets the private
// names of a stopped run puts them right first (RecoverFolder, unless done
// already) and lists again, in test mode with the files under the names the
// real run will find them under.
int32_t ScanListFolder(ActionPlan* plan, const PlanFiles* planFiles, Listing* listing);
void ScanListingEnd(Listing* listing);

// The action's line, then the action unless it is refused or the run only
// reports, and its result: the FAILED line when it is not done (report.h).
// Null when it was done (or, in test mode, would be), else why not. A gzip
// file that /COMPRESS leaves in place gets its SKIP line instead, null, and
// *leftAlone 1 (where leftAlone is not null).
const char* ScanActOn(const ActionPlan* plan, const FileRecord* record, int32_t* leftAlone = nullptr);

// A file that fails before its action is tried: the action's line, and the
// FAILED line with reason.
void ScanFail(const ActionPlan* plan, const FileRecord* record, const char* reason);

// After the last file: the copies made durable (else a FAILED line for the
// target folder) and the DONE line. 1 when the copies are durable.
int32_t ScanEnd(ActionPlan* plan, const char* target, int32_t done);

// SortRecords' modes.
inline constexpr int32_t kSortNewestFirst = 1;
inline constexpr int32_t kSortOldestFirst = 0;

// Orders the list whose first record *first holds: kSortNewestFirst, or any
// other mode oldest first. Returns 1.
int32_t SortRecords(FileRecord** first, int32_t mode);

void* RecordNext(void* record);
int32_t RecordSetNext(void* record, void* next);

// 1 when b belongs before a: b is newer (UtcMinutes), or of the same minute
// and made later.
int32_t CompareNewestFirst(void* context, void* a, void* b);
// 1 when b belongs before a: b is older, or of the same minute and made earlier.
int32_t CompareOldestFirst(void* context, void* a, void* b);
