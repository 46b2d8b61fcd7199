#include "apply.h"

#include <algorithm>
#include <cstring>

#include "actions.h"
#include "plan_file.h"
#include "quarnel/check.h"
#include "quarnel/diag.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "report.h"
#include "scan.h"
#include "shown_name.h"

const char kFailureGone[] = "no longer in the folder";
const char kFailureChangedSincePlan[] = "changed since the plan";

namespace {

const char kModule[] = "apply";

// The options that change no result, which this run gives: test mode, and
// what standard output and the metrics file report.
void TakeRunOptions(const RunSettings* given, RunSettings* settings) {
    settings->Test = given->Test;
    settings->Json = given->Json;
    settings->Quiet = given->Quiet;
    StrCopy(settings->Metrics, given->Metrics);
    settings->Threads = given->Threads;
}

// What the actions work with besides the plan's folders: its action, and
// this run's options. Source and Target are the run's, as typed; the actions
// are given the plan's absolute folders (the current folder may be another
// now).
RunSettings SettingsOf(const PlanHeader& header, const RunSettings* given) {
    RunSettings settings{};
    StrCopy(settings.Source, header.options.Source);
    StrCopy(settings.Target, header.options.Target);
    settings.Delete = header.options.Delete;
    settings.JustCopy = header.options.JustCopy;
    settings.Compress = header.options.Compress;
    settings.Level = header.options.Level;
    TakeRunOptions(given, &settings);
    return settings;
}

// The options the report shows: the plan's, with this run's plan file and
// its own options.
RunSettings ShownOptionsOf(const PlanHeader& header, const RunSettings* given) {
    RunSettings shown = header.options;
    StrCopy(shown.Apply, given->Apply);
    TakeRunOptions(given, &shown);
    return shown;
}

bool SameId(const OsFileId& one, const OsFileId& other) {
    return one.volume == other.volume && one.index == other.index;
}

bool Known(const OsFileId& id) { return id.volume != 0 || id.index != 0; }

// A folder planned without an identity (a target that was not there) must
// still be without one; the source must be the very folder planned.
void CheckFolder(const char* what, const char* folder, const OsFileId& planned, const OsFileId& now, bool required) {
    if (SameId(planned, now) && (Known(planned) || !required)) return;
    ShownName shown;
    CheckFail(kModule, __LINE__, "%s folder [%s] is not the one planned: it is gone, or another folder has its name\n",
              what, ShowName(folder, &shown));
}

bool SameAsPlanned(const FileRecord& planned, const FileRecord& listed) {
    const DirWriteTime plannedTime = RecordWritten(&planned);
    const DirWriteTime listedTime = RecordWritten(&listed);
    return Known(planned.Id) && SameId(planned.Id, listed.Id) && planned.Size == listed.Size &&
           plannedTime.known == 1 && listedTime.known == 1 && plannedTime.seconds == listedTime.seconds &&
           plannedTime.nanoseconds == listedTime.nanoseconds;
}

bool ListedBefore(const FileRecord* first, const FileRecord* second) {
    return std::strcmp(first->Name, second->Name) < 0;
}

// Gives each planned file the listed entry of its name, walking both in
// name order. The number of listed files whose names the plan does not hold.
int32_t MatchListed(LoadedPlan* plan, const FileRecord* first) {
    int32_t count = 0;
    for (const FileRecord* record = first; record != nullptr; record = record->Next) ++count;
    if (count == 0) return 0;
    const int32_t bytes = static_cast<int32_t>(sizeof(FileRecord*)) * count;
    auto** listed = static_cast<const FileRecord**>(MemAlloc(bytes, kModule, __LINE__));
    int32_t index = 0;
    for (const FileRecord* record = first; record != nullptr; record = record->Next) listed[index++] = record;
    std::sort(listed, listed + count, ListedBefore);
    int32_t unplanned = 0;
    int32_t at = 0;
    for (int32_t i = 0; i < plan->count && at < count;) {
        PlannedFile* planned = plan->byName[i];
        const int32_t order = std::strcmp(planned->file.Name, listed[at]->Name);
        if (order < 0) {
            ++i;
        } else if (order > 0) {
            ++unplanned;
            ++at;
        } else {
            planned->listed = listed[at++];
            ++i;
        }
    }
    unplanned += count - at;
    MemFree(listed, bytes, kModule, __LINE__);
    return unplanned;
}

struct Counts {
    int32_t done;
    int32_t failed;
};

void Fail(const ActionPlan* actions, const FileRecord* shown, const char* reason, Counts* counts) {
    ScanFail(actions, shown, reason);
    ++counts->failed;
}

// One planned file's line, and its action where the plan has one for it and
// the file listed under its name is still the one planned.
void ApplyOne(const ActionPlan* actions, const PlannedFile* planned, Counts* counts) {
    const FileRecord* shown = &planned->file;
    if (planned->verdict == kVerdictSkip) {
        ReportSkip(shown);
    } else if (planned->verdict == kVerdictFailed) {
        Fail(actions, shown, planned->reason, counts);
    } else if (planned->listed == nullptr) {
        Fail(actions, shown, kFailureGone, counts);
    } else if (planned->listed->Unread != 0) {
        Fail(actions, shown, kRefusalUnread, counts);  // nothing can tell whether it is the file planned
    } else if (!SameAsPlanned(*shown, *planned->listed)) {
        Fail(actions, shown, kFailureChangedSincePlan, counts);
    } else if (int32_t leftAlone = 0; ScanActOn(actions, planned->listed, &leftAlone) == nullptr) {
        counts->done += leftAlone == 0 ? 1 : 0;
    } else {
        ++counts->failed;
    }
}

void SayUnplanned(int32_t unplanned) {
    if (unplanned == 0) return;
    DiagPrintError(unplanned == 1 ? "%d file in the folder was not in the plan and was left alone\n"
                                  : "%d files in the folder were not in the plan and were left alone\n",
                   unplanned);
}

}  // namespace

// The plan names the folders the apply acts in, so nothing is done in them
// before the plan is known to be trusted and whole (PlanLoad) and they are
// known to be the folders planned; then the listing puts right what a stopped
// run left there first, as in every run (an apply in test mode says what it
// would do), so that a file such a run had taken out of reach is listed as
// planned.
int32_t ApplyPlan(const RunSettings* given) {
    CheckPointer(given, kModule);
    LoadedPlan plan;
    PlanLoad(given->Apply, &plan);
    const PlanHeader& header = plan.reader->header;
    RunSettings settings = SettingsOf(header, given);
    ActionPlan actions;
    ActionPlanBeginIn(&actions, &settings, header.sourceFolder, header.targetFolder);  // takes the locks
    const RunSettings shownOptions = ShownOptionsOf(header, given);
    ReportStart(&shownOptions, &actions, &header.time);
    ActionFolders folders;
    ActionPlanFolders(&actions, &folders);  // the identities; the names are the plan's
    CheckFolder("Source", header.sourceFolder, header.sourceId, folders.sourceId, true);
    CheckFolder("Target", header.targetFolder, header.targetId, folders.targetId, false);

    Listing listing;
    if (!ScanListFolder(&actions, &plan.files, &listing)) {
        ActionPlanEnd(&actions);
        PlanUnload(&plan);
        ReportDone(0);
        return 0;
    }
    ActionPlanIndex(&actions, listing.first);
    const int32_t unplanned = MatchListed(&plan, listing.first);
    ReportPlan(given->Apply, header.time, header.sourceFolder);
    ReportTarget(header.targetFolder);
    Counts counts{0, 0};
    for (const PlannedFile* planned = plan.first; planned != nullptr; planned = planned->next) {
        ApplyOne(&actions, planned, &counts);
    }
    const int32_t durable = ScanEnd(&actions, header.targetFolder, counts.done);
    const int32_t recovered = listing.recoveryFailed == 0 ? 1 : 0;
    SayUnplanned(unplanned);
    ActionPlanEnd(&actions);
    ScanListingEnd(&listing);
    PlanUnload(&plan);
    return counts.failed == 0 && durable == 1 && recovered == 1 ? 1 : 0;
}
