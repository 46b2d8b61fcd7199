#include "scan.h"

#include "actions.h"
#include "name_match.h"
#include "own_log.h"
#include "plan_file.h"
#include "quarnel/check.h"
#include "quarnel/diag.h"
#include "quarnel/file.h"
#include "quarnel/listsort.h"
#include "quarnel/os/os.h"
#include "quarnel/pool.h"
#include "quarnel/strings.h"
#include "recovery.h"
#include "report.h"
#include "shown_name.h"
#include "whole_file.h"

namespace {

const char kModule[] = "scan";
// The tool's module, which FolderScan, SortRecords and the record pool have
// always named in their stops: they keep it.
const char kPartModule[] = "winmain";

FileRecord* AsRecord(void* record) { return static_cast<FileRecord*>(record); }

// The sort compares the fronts of two runs, takes one of them and compares
// the node that followed it next. Past the caches, every record it reaches
// that way is a miss it waits for, so each compare asks ahead for the time of
// both followers: whichever is taken, its follower's time is already on its
// way (BM_SortRecords measures what that saves).
void PrefetchFollower(const FileRecord* record) {
    if (const FileRecord* next = record->Next) __builtin_prefetch(&next->UtcMinutes);
}

// The walk reaches each record through the link of the one before it, in
// sorted order, which past the caches is a wait for memory at every record.
// While one line is printed the next record is already on its way: the start
// of its name (which holds most names whole, on whichever two cache lines it
// falls), its time and link, and the cut flag that the action's check reads.
constexpr int32_t kNameStartBytes = 64;

constexpr int32_t kReasonCapacity = 256;  // the system's text of an error

void AskAhead(const FileRecord* record) {
    if (record == nullptr) return;
    __builtin_prefetch(record->Name);
    __builtin_prefetch(record->Name + kNameStartBytes - 1);
    __builtin_prefetch(&record->Time);
    __builtin_prefetch(&record->NameCut);
}

// Whether a file of that name is rotated: every file, or those whose names
// match the /MATCH pattern.
bool Selected(const RunSettings* settings, const char* name) {
    if (settings->Match[0] == '\0') return true;
    return NameMatches(settings->Match, name, *OsAnsiCodePage(), kOsNamesIgnoreCase) == 1;
}

// The name an entry is listed under: its own; for a private name of the
// actions (counted) the name a dry run's recovery would put it back under,
// or none; none for the name of a deleted open file. Both kinds begin with
// '.', as few names of files do.
const char* ListedName(const char* name, const RecoveredNames* recovered, int32_t* privateNames) {
    if (name[0] != '.') return name;
    if (OsIsDeletedOpenFileName(name)) return nullptr;
    OsPrivateName parsed;
    if (OsPrivateNameParse(kActionPrivatePrefix, name, &parsed) == kOsNotPrivate) return name;
    ++*privateNames;
    return RecoveredNameOf(recovered, name);
}

// One record per file of the listing, each put at the front of the list, so
// the list comes out in the reverse of listing order. Every folder is
// skipped, the first entry of the listing as well, and so are the channel's
// own log file, the metrics file and its temporary names, the files the
// pattern does not select, the plan's own, the actions' private names and the
// names of deleted open files.
FileRecord* ListFiles(FolderEnum* folder, MemPool* pool, const ActionPlan* plan, const PlanFiles* planFiles,
                      const RecoveredNames* recovered, int32_t* privateNames) {
    const RunSettings* settings = plan->settings;
    FileRecord* first = nullptr;
    int32_t serial = 0;
    char entryName[kEntryNameCapacity];
    const OwnLog log = OwnLogOf(plan->listedFolder);
    const OwnLog metrics = OwnFileOf(settings->Metrics, plan->listedFolder);
    WholeFileTemporaries metricsTemporaries;
    WholeFileTemporariesOf(settings->Metrics, &metricsTemporaries);
    do {
        DirEntryName(folder, entryName, kEntryNameCapacity);
        const char* name = ListedName(entryName, recovered, privateNames);
        if (name == nullptr || DirIsFolder(folder) || OwnLogIsEntry(&log, folder) || !Selected(settings, name))
            continue;
        if (OwnLogIsEntry(&metrics, folder)) continue;
        if (WholeFileIsTemporaryIn(&metricsTemporaries, entryName, plan->listedFolder)) continue;
        if (planFiles != nullptr && PlanFilesLeaveOut(planFiles, folder, plan->listedFolder)) continue;
        auto* record = static_cast<FileRecord*>(PoolAlloc(pool, sizeof(FileRecord), kPartModule, __LINE__));
        *record = FileRecord{};
        StrCopyN(record->Name, name, kRecordNameCapacity);
        DirWriteTime written;
        DirEntryWriteTime(folder, &written);
        RecordSetTimes(record, &written);
        DirEntryId(folder, &record->Id);
        DirEntrySize(folder, &record->Size);
        record->NameCut = name == entryName && !DirEntryNameFits(folder, kRecordNameCapacity) ? 1 : 0;
        record->Unread = DirEntryHasStatus(folder) ? 0 : 1;
        record->Serial = serial++;
        record->Next = first;
        first = record;
    } while (DirNext(folder));
    return first;
}

struct WalkResult {
    int32_t done;    // files moved, copied or deleted (in test mode: that would be)
    int32_t failed;  // files that got a FAILED line
};

// A total that holds at its largest value instead of wrapping to a small one.
uint64_t AddSaturated(uint64_t total, uint64_t size) { return size > UINT64_MAX - total ? UINT64_MAX : total + size; }

// The run's start, as the records hold their times: UTC minutes since 1970.
int64_t RunStart() {
    const int64_t seconds = OsClockNow();
    return seconds / 60 - (seconds % 60 < 0 ? 1 : 0);
}

KeepRule KeepRuleOf(const RunSettings* settings) {
    if (settings->Age == 0) return {settings->Count, 0, 0, settings->KeepSize};
    return {settings->Count, settings->Age * kMinutesPerDay, RunStart(), settings->KeepSize};
}

// A source folder that cannot be listed: the line standard output has always
// had, and on standard error the system's reason, which tells a missing
// folder from one that may not be read.
void SayUnlisted(const char* source, int32_t error) {
    char reason[kReasonCapacity] = "the path is too long";
    if (error != 0) OsErrorText(error, reason, kReasonCapacity);
    ReportUnlisted(source, reason);
    ShownName shown;
    DiagPrintError("rotaline: cannot list %s: %s\n", QuoteName(source, &shown), reason);
}

// A real run fixes, before its first action, the file each action will act
// on: one replaced after the listing is refused, however late its turn.
void IdentifyActedOn(ActionPlan* plan, const KeepRule& keep, FileRecord* first) {
    if (plan->settings->Test != 0) return;
    int32_t index = 0;
    uint64_t total = 0;
    for (FileRecord* record = first; record != nullptr; record = record->Next, ++index) {
        total = AddSaturated(total, record->Size);
        if (!RecordStays(&keep, index, total, record)) ActionPlanIdentify(plan, record);
    }
}

// The records that stay get their SKIP line; every other one is acted on.
// Each one's verdict goes into the plan, when one is made.
WalkResult WalkRecords(const ActionPlan* plan, const KeepRule& keep, const FileRecord* first, PlanWriter* writer) {
    WalkResult result{0, 0};
    const PlanVerdict acting = PlanActingVerdict(plan->settings);
    int32_t index = 0;
    uint64_t total = 0;
    for (const FileRecord* record = first; record != nullptr; record = record->Next, ++index) {
        AskAhead(record->Next);
        total = AddSaturated(total, record->Size);
        if (RecordStays(&keep, index, total, record)) {
            ReportSkip(record);
            PlanWriterRecord(writer, kVerdictSkip, nullptr, record);
            continue;
        }
        // A file left alone (a gzip file in place) is planned as acted on:
        // the apply finds it left alone too.
        int32_t leftAlone = 0;
        const char* failure = ScanActOn(plan, record, &leftAlone);
        PlanWriterRecord(writer, failure == nullptr ? acting : kVerdictFailed, failure, record);
        if (leftAlone != 0) continue;
        if (failure == nullptr) {
            ++result.done;
        } else {
            ++result.failed;
        }
    }
    return result;
}

}  // namespace

int32_t FolderScan(RunSettings* settings) {
    CheckPointer(settings, kPartModule);
    const KeepRule keep = KeepRuleOf(settings);
    ActionPlan plan;
    ActionPlanBegin(&plan, settings);
    ReportStart(settings, &plan, nullptr);
    PlanWriter* writer = settings->Plan[0] != '\0' ? PlanWriterBegin(settings, &plan) : nullptr;

    Listing listing;
    if (!ScanListFolder(&plan, PlanWriterFiles(writer), &listing)) {
        PlanWriterDiscard(&writer);
        ActionPlanEnd(&plan);
        ReportDone(0);
        return 0;
    }
    FileRecord* first = listing.first;
    SortRecords(&first, settings->Order == kOrderMoveNew ? kSortOldestFirst : kSortNewestFirst);

    ReportTarget(settings->Target);
    ActionPlanIndex(&plan, first);
    IdentifyActedOn(&plan, keep, first);
    const WalkResult walk = WalkRecords(&plan, keep, first, writer);
    PlanWriterCommit(&writer);
    const int32_t durable = ScanEnd(&plan, settings->Target, walk.done);
    const int32_t recovered = listing.recoveryFailed == 0 ? 1 : 0;
    ActionPlanEnd(&plan);
    ScanListingEnd(&listing);
    return walk.failed == 0 && durable == 1 && recovered == 1 ? 1 : 0;
}

namespace {

// One listing of the folder into the listing's pool; 0 when it cannot be
// opened. The number of private names it met into *privateNames.
int32_t ListOnce(const ActionPlan* plan, const PlanFiles* planFiles, const RecoveredNames* recovered, Listing* listing,
                 int32_t* privateNames) {
    *privateNames = 0;
    if (!DirFirstIn(listing->folder, plan->listed, plan->listedFolder)) return 0;
    if (listing->pool == nullptr) {
        PoolCreate(&listing->pool, kPartModule, __LINE__);
        PoolSetMemberSize(listing->pool, sizeof(FileRecord));
        PoolSetBlockMembers(listing->pool, kRecordsPerBlock);
    }
    listing->first = ListFiles(listing->folder, listing->pool, plan, planFiles, recovered, privateNames);
    DirClose(listing->folder);  // the listing is over before the first action runs
    return 1;
}

}  // namespace

int32_t ScanListFolder(ActionPlan* plan, const PlanFiles* planFiles, Listing* listing) {
    CheckPointer(plan, kModule);
    CheckPointer(listing, kModule);
    *listing = Listing{};
    DirCreate(&listing->folder);
    int32_t privateNames = 0;
    int32_t listed = ListOnce(plan, planFiles, plan->recoveredNames, listing, &privateNames);
    if (listed && plan->recovered == 0 && (privateNames > 0 || ActionPlanStoppedRunSuspected(plan))) {
        // Rare: a stopped run's names, put right before the listing counts.
        listing->recoveryFailed = RecoverFolder(plan) == 0 ? 1 : 0;
        PoolReset(listing->pool);
        listed = ListOnce(plan, planFiles, plan->recoveredNames, listing, &privateNames);
    }
    if (!listed) {
        const int32_t error = DirListingError(listing->folder);
        DirDestroy(&listing->folder);
        if (listing->pool != nullptr) PoolDestroy(&listing->pool);
        SayUnlisted(plan->source, error);
        return 0;
    }
    return 1;
}

void ScanListingEnd(Listing* listing) {
    CheckPointer(listing, kModule);
    DirDestroy(&listing->folder);
    PoolReset(listing->pool);
    PoolDestroy(&listing->pool);
    listing->first = nullptr;
}

namespace {

ReportFile FileOf(const ActionPlan* plan, const FileRecord* record) {
    ReportFile file{ReportVerdictOf(plan->kind), record, kReportDone, nullptr};
    if (plan->kind != kActionDelete) file.packing = ActionPacking(plan, record, &file.landsAs);
    return file;
}

// A gzip file in place stays as it is, with its SKIP line, and counts in
// none of DONE's figures.
void LeaveAlone(ReportFile* file) {
    file->verdict = kReportSkip;
    file->result = kReportKept;
    ReportFileDecided(file);
    ReportFileEnded(file);
}

void Failed(ReportFile* file, const char* reason) {
    file->result = kReportFailed;
    file->reason = reason;
    ReportFileEnded(file);
}

}  // namespace

const char* ScanActOn(const ActionPlan* plan, const FileRecord* record, int32_t* leftAlone) {
    CheckPointer(plan, kModule);
    CheckPointer(record, kModule);
    ActionPlanBetween(plan);
    ReportFile file = FileOf(plan, record);
    if (leftAlone != nullptr) *leftAlone = ActionLeavesAlone(plan, file.packing);
    if (ActionLeavesAlone(plan, file.packing)) {
        LeaveAlone(&file);
        return nullptr;
    }
    ReportFileDecided(&file);
    const char* failure = ActionRefusal(plan, record);
    if (failure == nullptr && plan->settings->Test == 0) failure = ActionCarryOut(plan, record);
    if (failure != nullptr) {
        Failed(&file, failure);
        return failure;
    }
    file.result = plan->settings->Test != 0 ? kReportPlanned : kReportDone;
    if (file.packing == kReportCompressed && file.result == kReportDone)
        file.compressedBytes = ActionCompressedBytes(plan);
    ReportFileEnded(&file);
    return nullptr;
}

void ScanFail(const ActionPlan* plan, const FileRecord* record, const char* reason) {
    CheckPointer(plan, kModule);
    CheckPointer(record, kModule);
    CheckPointer(reason, kModule);
    ReportFile file = FileOf(plan, record);
    ReportFileDecided(&file);
    Failed(&file, reason);
}

int32_t ScanEnd(ActionPlan* plan, const char* target, int32_t done) {
    CheckPointer(plan, kModule);
    CheckPointer(target, kModule);
    const char* notDurable = ActionPlanFinish(plan);
    if (notDurable != nullptr) ReportFolderFailed(target, notDurable);
    ReportDone(done);
    return notDurable == nullptr ? 1 : 0;
}

int32_t RecordSetTimes(FileRecord* record, const DirWriteTime* written) {
    CheckPointer(record, kModule);
    CheckPointer(written, kModule);
    record->Time = 0;
    record->LocalOffset = kNoLocalOffset;
    record->WrittenSecond = 0;
    record->WrittenNanoseconds = 0;
    if (!DirWriteTimeUtcMinutes(written, &record->UtcMinutes)) {
        record->UtcMinutes = kNoUtcMinutes;
        return 1;
    }
    record->WrittenSecond = static_cast<uint8_t>(written->seconds - record->UtcMinutes * 60);
    record->WrittenNanoseconds = written->nanoseconds;
    if (DirWriteTimeMinutes(written, &record->Time) && record->Time != 0) return 1;
    // A date the MinuteTime cannot hold, or its 0 itself: the line comes from
    // the local time's offset, which lies within a day of UTC.
    int64_t local = 0;
    if (DirWriteTimeLocalMinutes(written, &local)) {
        const int64_t offset = local - record->UtcMinutes;
        if (offset > -2 * kMinutesPerDay && offset < 2 * kMinutesPerDay)
            record->LocalOffset = static_cast<int32_t>(offset);
    }
    return 1;
}

DirWriteTime RecordWritten(const FileRecord* record) {
    CheckPointer(record, kModule);
    if (record->UtcMinutes == kNoUtcMinutes) return DirWriteTime{};
    return DirWriteTime{record->UtcMinutes * 60 + record->WrittenSecond, record->WrittenNanoseconds, 1};
}

int32_t RecordShownTime(const FileRecord* record, CalendarMinute* shown) {
    CheckPointer(record, kModule);
    CheckPointer(shown, kModule);
    if (record->Time == 0 && record->LocalOffset != kNoLocalOffset) {
        return Minutes64ToCalendar(record->UtcMinutes + record->LocalOffset, shown);
    }
    uint8_t hour = 0, minute = 0, month = 0, day = 0, year = 0;
    MinutesToTime(record->Time, &hour, &minute, &month, &day, &year);
    *shown = CalendarMinute{year + 1900, month + 1, day, hour, minute};
    return 1;
}

int32_t RecordStays(const KeepRule* rule, int32_t index, uint64_t total, const FileRecord* record) {
    CheckPointer(rule, kModule);
    CheckPointer(record, kModule);
    if (index < rule->count) return 1;
    if (rule->size > 0 && total <= rule->size) return 1;
    // Compared so that no difference can overflow, not even for a time
    // that cannot be read (kNoUtcMinutes), which is never young.
    return rule->youngMinutes > 0 && record->UtcMinutes > rule->runStart - rule->youngMinutes ? 1 : 0;
}

int32_t SortRecords(FileRecord** first, int32_t mode) {
    CheckPointer(first, kPartModule);
    if (*first == nullptr) return 1;
    const ListCompare compare = mode == kSortNewestFirst ? CompareNewestFirst : CompareOldestFirst;
    *first = AsRecord(ListMergeSort(*first, nullptr, compare, RecordNext, RecordSetNext));
    return 1;
}

void* RecordNext(void* record) { return AsRecord(record)->Next; }

int32_t RecordSetNext(void* record, void* next) {
    AsRecord(record)->Next = AsRecord(next);
    return 1;
}

int32_t CompareNewestFirst(void*, void* a, void* b) {
    const FileRecord* first = AsRecord(a);
    const FileRecord* second = AsRecord(b);
    PrefetchFollower(first);
    PrefetchFollower(second);
    if (second->UtcMinutes != first->UtcMinutes) return second->UtcMinutes > first->UtcMinutes ? 1 : 0;
    return second->Serial > first->Serial ? 1 : 0;
}

int32_t CompareOldestFirst(void*, void* a, void* b) {
    const FileRecord* first = AsRecord(a);
    const FileRecord* second = AsRecord(b);
    PrefetchFollower(first);
    PrefetchFollower(second);
    if (second->UtcMinutes != first->UtcMinutes) return first->UtcMinutes > second->UtcMinutes ? 1 : 0;
    return second->Serial < first->Serial ? 1 : 0;
}
