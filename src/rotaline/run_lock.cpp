/*
 * Locks the folders a run works on, so that two runs do not rotate the same folder at once.
 * RunLockTake turns the plan into at most two folders, sorted by identity, and tries their locks
 * in turn. A busy or replaced folder goes to CheckFail, while one that cannot be locked costs a
 * notice at most and the run goes on without that lock. RunLockRelease gives back what RunLocks
 * records as held.
 */
#include "run_lock.h"

#include <utility>

#include "actions.h"
#include "quarnel/check.h"
#include "quarnel/diag.h"
#include "quarnel/os/os.h"
#include "shown_name.h"

namespace {

const char kModule[] = "run_lock";

constexpr int32_t kReasonCapacity = 256;

// An id of all zeros counts as not known, and FoldersToLock leaves such a folder out.
bool Known(const OsFileId& id) { return id.volume != 0 || id.index != 0; }

bool SameId(const OsFileId& one, const OsFileId& other) {
    return one.volume == other.volume && one.index == other.index;
}

bool Before(const OsFileId& one, const OsFileId& other) {
    return one.volume != other.volume ? one.volume < other.volume : one.index < other.index;
}

struct Locked {
    const char* path;   // as the lock opens it
    const char* shown;  // as the run was given it
    OsFileId id;
    bool source;
};

// The folders to lock, each identity once, in the order of the identities:
// two runs that lock the same two folders never each hold one of them.
int32_t FoldersToLock(const ActionPlan* plan, const ActionFolders& folders, Locked* wanted) {
    int32_t count = 0;
    const char* source = folders.source[0] != '\0' ? folders.source : plan->source;
    const char* target = folders.target[0] != '\0' ? folders.target : plan->target;
    if (Known(folders.sourceId)) wanted[count++] = {source, plan->source, folders.sourceId, true};
    const bool targetToo = plan->kind != kActionDelete && Known(folders.targetId);
    // Source and target may be one folder under two paths, and a second entry could make the run
    // meet its own lock. The source's entry is the one kept, so sourceHeld still comes out right.
    if (targetToo && (count == 0 || !SameId(folders.targetId, folders.sourceId))) {
        wanted[count++] = {target, plan->target, folders.targetId, false};
    }
    // If one run goes from folder 5 to 9 and another from 9 to 5, both try 5 first, so the one
    // turned away there holds nothing yet.
    if (count == kRunLockFolders && Before(wanted[1].id, wanted[0].id)) std::swap(wanted[0], wanted[1]);
    return count;
}

void NoticeUnlocked(const char* shown, const char* why, int32_t error) {
    char reason[kReasonCapacity];
    OsErrorText(error, reason, kReasonCapacity);
    ShownName name;
    DiagPrintError("rotaline: %s [%s] (%s): another run at the same time is not stopped\n", why, ShowName(shown, &name),
                   reason);
}

}  // namespace

void RunLockTake(const ActionPlan* plan, RunLocks* locks) {
    CheckPointer(plan, kModule);
    CheckPointer(locks, kModule);
    *locks = RunLocks{};
    ActionFolders folders;
    ActionPlanFolders(plan, &folders);
    Locked wanted[kRunLockFolders];
    const int32_t count = FoldersToLock(plan, folders, wanted);
    // A dry run moves nothing, so it does not ask for the folder to itself.
    const int32_t exclusive = plan->settings->Test == 0 ? 1 : 0;
    bool noticed = false;  // one notice a run is enough
    for (int32_t i = 0; i < count; ++i) {
        // The identity goes along with the path, so that a folder swapped since the identity was
        // read comes back as replaced.
        const OsLockResult taken = OsFolderLock(wanted[i].path, &wanted[i].id, exclusive);
        ShownName shown;
        switch (taken.outcome) {
            case kOsLockHeld:
            case kOsLockTakenOver:
                if (taken.outcome == kOsLockTakenOver) locks->takenOver = 1;
                locks->held[locks->count++] = taken.lock;
                if (wanted[i].source) locks->sourceHeld = 1;
                break;
            case kOsLockBusy:
                CheckFail(kModule, __LINE__,
                          "Another run is rotating the folder [%s]: this run stops before it lists it\n",
                          ShowName(wanted[i].shown, &shown));
                break;
            case kOsLockReplaced:
                CheckFail(kModule, __LINE__, "Folder [%s] was replaced while the run opened it: nothing was done\n",
                          ShowName(wanted[i].shown, &shown));
                break;
            case kOsLockUnsupported:
                if (!noticed) NoticeUnlocked(wanted[i].shown, "the file system has no locks for", taken.detail);
                noticed = true;
                break;
            default:
                // A source that cannot be opened to be locked cannot be listed
                // either, which the listing reports.
                if (!noticed && !wanted[i].source) NoticeUnlocked(wanted[i].shown, "cannot lock", taken.detail);
                // A source that fails here leaves noticed as it was, so that a failure of the
                // target is still told.
                noticed = noticed || !wanted[i].source;
                break;
        }
    }
}

// The reset clears the count, so a second release does nothing.
void RunLockRelease(RunLocks* locks) {
    CheckPointer(locks, kModule);
    for (int32_t i = 0; i < locks->count; ++i) OsFolderUnlock(locks->held[i]);
    *locks = RunLocks{};
}
