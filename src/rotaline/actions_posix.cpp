// The file actions on POSIX: the system's own calls through the OS layer, so
// no name is ever handed to a shell. The source and target folders are
// opened once, before the listing, and every action works in them: a folder
// renamed or replaced during the run cannot redirect one.
#include <algorithm>
#include <cstring>

#include "actions_platform.h"
#include "quarnel/check.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"

namespace {

const char kModule[] = "actions_posix";

// The names of the tool's own temporary files, where a copy needs one.
const char kTemporaryPrefix[] = ".rotaline-";

constexpr int32_t kFailureCapacity = 160;

}  // namespace

// What a dry run needs to say what each action would refuse. It changes
// nothing, so for moves the target's names are read once, without a status
// read per file, and each move looks its name up among them; where the
// target may be searched but not read, each name is looked up on its own.
// Copies, and moves to another mount (which copy), read the status of each
// file and of its name in the target. (A real action needs none of this: it
// refuses by itself, as it goes.)
struct DryRun {
    char* text;  // every name with its terminator, one after the other
    int32_t textSize;
    int32_t textUsed;
    int32_t* starts;  // where each name begins in text, ordered by name once read
    int32_t startsSize;
    int32_t count;
    bool namesRead;     // the target's names are in text
    bool acrossMounts;  // a move copies: a rename between the folders fails with EXDEV
};

// The folders every action works in, opened once before the listing, so
// that a folder renamed or replaced meanwhile cannot redirect one; null
// where one cannot be opened. One scan runs at a time: the record is static.
struct ActionPlatform {
    OsFolder* source;
    OsFolder* target;
    OsFileResult sourceFailure;  // why source could not be opened
    DryRun* dry;                 // in test mode, for a move or a copy whose folders allow it
};

namespace {

ActionPlatform scanFolders;

// Doubles a tracked buffer until it holds needed items.
template <class T>
void Reserve(T*& items, int32_t& size, int32_t needed) {
    if (needed <= size) return;
    int64_t grown = size > 0 ? size : 256;
    while (grown < needed) grown *= 2;
    if (grown * static_cast<int64_t>(sizeof(T)) > kMemNoLimit) {
        CheckFail(kModule, __LINE__, "Too many names in the target folder to look them up (%d)\n", needed);
    }
    auto* larger = static_cast<T*>(MemAlloc(static_cast<int32_t>(grown * sizeof(T)), kModule, __LINE__));
    if (items != nullptr) {
        std::memcpy(larger, items, static_cast<std::size_t>(size) * sizeof(T));
        MemFree(items, size * static_cast<int32_t>(sizeof(T)), kModule, __LINE__);
    }
    items = larger;
    size = static_cast<int32_t>(grown);
}

void AddName(void* context, const char* name) {
    auto* names = static_cast<DryRun*>(context);
    const int32_t length = StrLength(name) + 1;
    Reserve(names->text, names->textSize, names->textUsed + length);
    Reserve(names->starts, names->startsSize, names->count + 1);
    std::memcpy(names->text + names->textUsed, name, static_cast<std::size_t>(length));
    names->starts[names->count++] = names->textUsed;
    names->textUsed += length;
}

bool HasName(const DryRun* names, const char* name) {
    const auto before = [names](int32_t start, const char* wanted) {
        return std::strcmp(names->text + start, wanted) < 0;
    };
    const int32_t* end = names->starts + names->count;
    const int32_t* found = std::lower_bound(static_cast<const int32_t*>(names->starts), end, name, before);
    return found != end && std::strcmp(names->text + *found, name) == 0;
}

void ReadNames(OsFolder* target, DryRun* names) {
    names->namesRead = OsFolderEachName(target, AddName, names) == 1;
    std::sort(names->starts, names->starts + names->count,
              [names](int32_t a, int32_t b) { return std::strcmp(names->text + a, names->text + b) < 0; });
}

// What a move would refuse: across mounts, a file that is not regular; then
// a name that is taken in the target.
const char* DryMoveRefusal(const ActionPlatform* folders, const FileRecord* record) {
    const DryRun* dry = folders->dry;
    if (dry->acrossMounts) {
        const OsFileResult kind = OsEntryKind(folders->source, record->Name, 0);
        if (kind.outcome != kOsFileDone) return ActionFailureReason(kind);
    }
    if (dry->namesRead) return HasName(dry, record->Name) ? kRefusalTargetExists : nullptr;
    const OsFileResult there = OsFolderLookUp(folders->target, record->Name);
    if (there.outcome == kOsFileTargetFolder || there.outcome == kOsFileTargetTaken) return kRefusalTargetExists;
    return ActionFailureReason(there);
}

// What a copy would refuse: a folder of the name in the target, then a file
// (or what a link points to) that is not regular.
const char* DryCopyRefusal(const ActionPlatform* folders, const FileRecord* record) {
    const OsFileResult there = OsFolderLookUp(folders->target, record->Name);
    if (there.outcome == kOsFileTargetFolder || there.outcome == kOsFileFailed) return ActionFailureReason(there);
    return ActionFailureReason(OsEntryKind(folders->source, record->Name, 1));
}

// The target must open as a folder, and not be the source folder however it
// is spelled: both seen on the folders the actions will work in.
void OpenTarget(ActionPlan* plan, ActionPlatform* folders) {
    OsFileResult ignored;
    folders->target = OsFolderOpen(plan->target, &ignored);
    if (folders->target == nullptr) {
        plan->folderRefusal = kRefusalTargetMissing;
    } else if (folders->source != nullptr && OsFolderSame(folders->source, folders->target)) {
        plan->folderRefusal = kRefusalSameFolder;
    }
}

void FreeDryRun(DryRun* dry) {
    if (dry->text != nullptr) MemFree(dry->text, dry->textSize, kModule, __LINE__);
    if (dry->starts != nullptr) {
        MemFree(dry->starts, dry->startsSize * static_cast<int32_t>(sizeof(int32_t)), kModule, __LINE__);
    }
    MemFree(dry, sizeof(DryRun), kModule, __LINE__);
}

}  // namespace

void ActionPlatformBegin(ActionPlan* plan) {
    ActionPlatform* folders = &scanFolders;
    *folders = ActionPlatform{};
    plan->platform = folders;
    folders->source = OsFolderOpen(plan->source, &folders->sourceFailure);
    if (plan->kind != kActionDelete && plan->folderRefusal == nullptr) OpenTarget(plan, folders);
}

void ActionPlatformIndex(ActionPlan* plan, const FileRecord*) {
    if (plan->kind == kActionDelete || plan->settings->Test != 1 || plan->folderRefusal != nullptr) return;
    ActionPlatform* folders = plan->platform;
    folders->dry = static_cast<DryRun*>(MemAlloc(sizeof(DryRun), kModule, __LINE__));
    *folders->dry = DryRun{};
    if (folders->source == nullptr || plan->kind != kActionMove) return;
    folders->dry->acrossMounts = OsFolderSameMount(folders->source, folders->target) == 0;
    ReadNames(folders->target, folders->dry);
}

// The listing gives each file's identity, which every action checks.
void ActionPlatformIdentify(ActionPlan*, FileRecord*) {}

// The ending signals wait while an action has a file under a private name;
// between actions nothing is under way.
void ActionPlatformBetween(const ActionPlan*) {}

namespace {

// The folder as it was opened, made absolute from the current folder.
bool AbsoluteName(const char* folder, char* absolute) {
    int32_t length = 0;
    if (OsAbsolutePath(folder, absolute, kActionPathCapacity - 1, &length) != kOsAbsoluteDone) return false;
    PathNormalize(absolute, kPathEndWithSeparator);
    return true;
}

}  // namespace

int32_t ActionPlatformFolders(const ActionPlan* plan, ActionFolders* folders) {
    const ActionPlatform* platform = plan->platform;
    if (platform->source != nullptr) OsFolderId(platform->source, &folders->sourceId);
    if (plan->kind != kActionDelete && platform->target != nullptr) OsFolderId(platform->target, &folders->targetId);
    if (!AbsoluteName(plan->source, folders->source)) return 0;
    return plan->target[0] == '\0' || AbsoluteName(plan->target, folders->target) ? 1 : 0;
}

const char* ActionPlatformFinish(ActionPlan* plan) {
    OsFolder* target = plan->platform->target;
    if (plan->kind != kActionCopy || target == nullptr) return nullptr;
    const OsFileResult synced = OsFolderSync(target);
    if (synced.outcome == kOsFileDone) return nullptr;
    static char failure[kFailureCapacity];
    TextFormat(failure, kFailureCapacity, "the copies made into this folder may not be on the disk: %s",
               ActionFailureReason(synced));
    return failure;
}

void ActionPlatformEnd(ActionPlan* plan) {
    ActionPlatform* folders = plan->platform;
    if (folders == nullptr) return;
    OsFolderClose(folders->source);
    OsFolderClose(folders->target);
    if (folders->dry != nullptr) FreeDryRun(folders->dry);
    *folders = ActionPlatform{};
    plan->platform = nullptr;
}

const char* ActionPlatformRefusal(const ActionPlan* plan, const FileRecord* record) {
    const ActionPlatform* folders = plan->platform;
    if (folders->source == nullptr) return ActionFailureReason(folders->sourceFailure);
    if (folders->dry == nullptr) return nullptr;
    return plan->kind == kActionMove ? DryMoveRefusal(folders, record) : DryCopyRefusal(folders, record);
}

const char* ActionPlatformActionOf(const ActionPlan* plan, const FileRecord* record, OsFileAction* action, char*) {
    *action = OsFileAction{plan->platform->source, record->Name, record->Id, plan->platform->target, kTemporaryPrefix};
    return nullptr;
}
