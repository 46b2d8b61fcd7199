// The file actions of a scan: move or copy a file into the target folder, or
// delete it. Each file's action is checked first: a refusal known without
// changing anything (no target folder, the target is the source, a file of
// that name already in the target for a move, a name the platform cannot pass
// on exactly, a command too long to pass on whole, an entry of another name,
// or a folder, that answers to it in the target, an entry the listing could
// not read, a file that is not regular where it would have to be copied) is
// found in test mode too, so that a dry run shows what the real run will
// refuse. Nothing is ever replaced by a move; a copy replaces a
// file of the same name in the target whole, never leaving half of one.
//
// Each action ends before the next file's line: a move across file systems
// leaves its source only once the copy is durable; the copies of a run are
// made durable together at its end (ActionPlanFinish), since their sources
// stay where they are.
//
// Use: ActionPlanBegin before the folder is listed (the listing then puts
// right what a stopped run left in the folders, or in test mode says what it
// would do: ActionPlanRecover), ActionPlanIndex once the list is ordered and, in a real run,
// ActionPlanIdentify for each file to be acted on; then per file
// ActionPlanBetween, its line, ActionRefusal and (unless it refuses, or in
// test mode) ActionCarryOut; ActionPlanFinish after the last file, and
// ActionPlanEnd.
#pragma once

#include <cstdint>

#include "quarnel/os/os.h"
#include "run_lock.h"
#include "scan.h"
#include "winmain.h"

enum ActionKind : int32_t { kActionMove, kActionCopy, kActionDelete };

// How a file that is moved or copied is written where it lands: as it is
// (without /COMPRESS), compressed as NAME.gz, or as it is because it is a
// gzip file already (/COMPRESS; in place such a file stays, with a SKIP line).
enum ReportPacking : int32_t { kReportAsItIs, kReportCompressed, kReportAlreadyCompressed };

struct RecoveredNames;

// What the platform's actions keep for one scan, its own on each platform:
// POSIX the folders opened once for every action and what a dry run reads of
// the target; Windows the folders as the commands name them and the records'
// name index.
struct ActionPlatform;
struct ActionCompression;

struct ActionPlan {
    const RunSettings* settings;
    ActionKind kind;
    const char* folderRefusal;  // why no file can be moved or copied; null when files can be
    ActionPlatform* platform;
    // The folders as they were given: the settings' Source and Target, or an
    // apply's, the plan's absolute folders.
    const char* source;
    const char* target;
    // The folder the scan lists: the one the actions act in (Windows: the
    // source made absolute once; POSIX: source as given).
    const char* listedFolder;
    // POSIX: the source folder as the actions opened it, which the listing
    // reads through its own handle; null on Windows, which lists by path.
    OsFolder* listed;
    RunLocks locks;     // held from ActionPlanBegin to ActionPlanEnd
    int32_t recovered;  // what a stopped run left in the source folder has been put right (RecoverFolder)
    // In test mode: the names files would be put back under (RecoverFolder),
    // which the listing shows them under.
    RecoveredNames* recoveredNames;
    // /COMPRESS (compress_action.h); null without it. inPlace: the target is
    // the source folder, where each file is compressed beside itself.
    ActionCompression* compression = nullptr;
    int32_t inPlace = 0;
};

// The prefix of the names the actions keep as their own while they run
// (OsPrivateName); no listing shows such a name as a file.
extern const char kActionPrivatePrefix[];

inline constexpr int32_t kActionPathCapacity = 1024;  // a folder and a name, or a command

// Settles the kind of action and what the folders allow, and takes the
// run's locks of its folders (run_lock.h). May stop the run when a folder
// cannot be passed on safely on this platform, or when another run is
// rotating one.
void ActionPlanBegin(ActionPlan* plan, const RunSettings* settings);

// The same in folders given apart from the settings' Source and Target (an
// apply's, whose absolute folders may be longer than the settings hold).
void ActionPlanBeginIn(ActionPlan* plan, const RunSettings* settings, const char* source, const char* target);
void ActionPlanIndex(ActionPlan* plan, const FileRecord* first);

// Fixes the file the record's action will act on, before the first action
// of a real run: where the listing gives no identity (Windows), the file's,
// read while its size and last write are still the listed ones; a file
// replaced since the listing is then refused, however late its turn comes.
void ActionPlanIdentify(ActionPlan* plan, FileRecord* record);

// Before each file's line: where the user has asked the run to stop (a
// console control event on Windows), the run ends here.
void ActionPlanBetween(const ActionPlan* plan);

// The folders the actions work in, as a plan names them: absolute, each with
// its separator (target empty where none is given), and their identities
// (the target's only for a move or a copy; zero for a folder that is not
// there).
struct ActionFolders {
    char source[kActionPathCapacity];
    char target[kActionPathCapacity];
    OsFileId sourceId;
    OsFileId targetId;
};

// 1, or 0 when a folder has no absolute form that fits (POSIX: the current
// folder cannot be read).
int32_t ActionPlanFolders(const ActionPlan* plan, ActionFolders* folders);

// Makes the run's copies durable; null when they are, else why they may not
// be (the copies are in the target folder; their sources stay).
const char* ActionPlanFinish(ActionPlan* plan);
void ActionPlanEnd(ActionPlan* plan);

// How the record's file lands (/COMPRESS): kReportAsItIs without it, else
// written compressed under *landsAs (NAME.gz), or as it is, a gzip file
// already (its first bytes read where the folders allow any action; a file
// that cannot be read is taken for one to compress, whose action fails).
// Asked before the file's line, and again for the same record by
// ActionRefusal and ActionCarryOut.
ReportPacking ActionPacking(const ActionPlan* plan, const FileRecord* record, const char** landsAs);

// 1 where the record's file stays as it is: a gzip file already, in place.
int32_t ActionLeavesAlone(const ActionPlan* plan, ReportPacking packing);

// The length of the file the last action wrote compressed; 0 where none.
uint64_t ActionCompressedBytes(const ActionPlan* plan);

// Why the action on record will be refused; null when it may run.
const char* ActionRefusal(const ActionPlan* plan, const FileRecord* record);

// Puts right (in test mode: says how it would) what stopped runs left in
// the source folder under private names, reporting each to way->report (see
// OsFolderRecover); way's prefix, change and othersMayRun are the plan's. 1,
// or 0 when the folder cannot be read.
int32_t ActionPlanRecover(const ActionPlan* plan, OsRecovery* way);

// Carries the action out; null on success, else why it failed.
const char* ActionCarryOut(const ActionPlan* plan, const FileRecord* record);

// Refusals, one text each.
extern const char kRefusalNoTarget[];
extern const char kRefusalTargetMissing[];
extern const char kRefusalSameFolder[];
extern const char kRefusalTargetExists[];
extern const char kRefusalTargetAnswers[];  // Windows: an entry of another name answers to it
extern const char kRefusalUnaddressable[];
extern const char kRefusalUnread[];
extern const char kRefusalCommandTooLong[];    // Windows: the command would not fit its text whole
extern const char kRefusalNameTooLongForGz[];  // /COMPRESS: NAME.gz would not fit a file name
extern const char kRefusalPathTooLong[];       // Windows: a path a step would use is too long
extern const char kRefusalTargetProtected[];   // Windows: a copy onto a read-only, hidden or system file
extern const char kRefusalDeleteProtected[];   // Windows: a read-only file is not deleted
extern const char kRefusalCopyProtected[];     // Windows: a hidden or system file is not copied

// Failures found only as the action runs, one text each.
extern const char kFailureNotListed[];
extern const char kFailureChanged[];
extern const char kFailureNotRegular[];
extern const char kFailureHeldOpen[];
extern const char kFailureInUse[];     // Windows: a process keeps the file from being moved away
extern const char kFailureNotWhole[];  // /COMPRESS: the file read back is not what was written
extern const char kFailureUnleased[];  // POSIX: kOsFileUnleased, with the file system's name
extern const char kFailureUnopened[];  // Windows: the file could not be opened to fix its identity

// Whether a stopped run may have left what the listing of the source folder
// does not show: a lock taken over from a run that ended without giving it
// back, or (Windows) a private folder in the target folder. The listing then
// puts right as it does where it meets a private name.
int32_t ActionPlanStoppedRunSuspected(const ActionPlan* plan);
