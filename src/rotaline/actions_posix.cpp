// The file actions on POSIX: the system's own calls through the OS layer, so
// no name is ever handed to a shell. The source and target folders are
// opened once, before the listing, and every action works in them: a folder
// renamed or replaced during the run cannot redirect one.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "actions_platform.h"
#include "quarnel/check.h"
#include "quarnel/diag.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"
#include "shown_name.h"

namespace {

const char kModule[] = "actions_posix";

constexpr int32_t kFailureCapacity = 160;
constexpr int32_t kFileSystemCapacity = 32;  // a file system's name, or its magic number

}  // namespace

// What a dry run needs to say what each action would refuse, in the order
// the actions meet it. It changes nothing, so for moves the target's names
// are read once, without a status read per file, and each move looks its
// name up among them; where the target may be searched but not read, each
// name is looked up on its own. Copies, and moves to another mount (which
// copy), read the status of each file and of its name in the target, and
// whether the file may be read. Whether each folder may be changed (its file
// system read-only, this user's permission) is read once; the sticky rule is
// read per file only in a sticky folder of another user. The room the copies
// need is added up, and said on standard error when the target lacks it. (A
// real action needs none of this: it refuses by itself, as it goes.)
struct DryRun {
    char* text;  // every name with its terminator, one after the other
    int32_t textSize;
    int32_t textUsed;
    int32_t* starts;  // where each name begins in text, ordered by name once read
    int32_t startsSize;
    int32_t count;
    bool namesRead;                            // the target's names are in text
    bool acrossMounts;                         // a move copies: a rename between the folders fails with EXDEV
    OsFileResult sourceReadOnly, sourceWrite;  // delete and move
    OsFileResult targetReadOnly, targetWrite;  // move and copy
    bool foldersAllow;                         // none of the four refuses, nor the sticky rule
    uint64_t blocksNeeded;                     // of the copies that would be made, in the target's blocks
    uint64_t blockSize;                        // 0 where the target's room cannot be read
    uint64_t room;                             // bytes free in the target for this user
};

// The folders every action works in, opened once before the listing, so
// that a folder renamed or replaced meanwhile cannot redirect one; null
// where one cannot be opened. One scan runs at a time: the record is static.
struct ActionPlatform {
    OsFolder* source;
    OsFolder* target;
    OsFileResult sourceFailure;  // why source could not be opened
    DryRun* dry;                 // in test mode, where the folders allow the action
    int32_t unwatchedSaid;       // the lease errors already told of on standard error, as bits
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

const char* Reason(const OsFileResult& result) { return ActionFailureReason(result); }

bool Refused(const OsFileResult& result) { return result.outcome != kOsFileDone; }

// What a delete, or the private rename of a move's source, would refuse.
const char* DryLeaveRefusal(const ActionPlatform* folders, const FileRecord* record) {
    const DryRun* dry = folders->dry;
    if (dry->foldersAllow) return nullptr;
    if (Refused(dry->sourceReadOnly)) return Reason(dry->sourceReadOnly);
    if (Refused(dry->sourceWrite)) return Reason(dry->sourceWrite);
    const OsFileResult sticky = OsEntryMayLeave(folders->source, record->Name);
    return Refused(sticky) ? Reason(sticky) : nullptr;
}

// name: what the file gets in the target.
const char* DryNameRefusal(const ActionPlatform* folders, const char* name) {
    const DryRun* dry = folders->dry;
    if (dry->namesRead) return HasName(dry, name) ? kRefusalTargetExists : nullptr;
    const OsFileResult there = OsFolderLookUp(folders->target, name);
    if (there.outcome == kOsFileTargetFolder || there.outcome == kOsFileTargetTaken) return kRefusalTargetExists;
    return Reason(there);
}

const char* DryTargetRefusal(const DryRun* dry) {
    if (Refused(dry->targetReadOnly)) return Reason(dry->targetReadOnly);
    return Refused(dry->targetWrite) ? Reason(dry->targetWrite) : nullptr;
}

// A copy that would be made adds its blocks to what the target must hold.
void CountCopy(DryRun* dry, const FileRecord* record) {
    if (dry->blockSize > 0) dry->blocksNeeded += (record->Size + dry->blockSize - 1) / dry->blockSize;
}

// What a move would refuse, in the order of the system's checks: within one
// mount the read-only file system, a name taken in the target, the source
// folder's permission and the sticky rule, the target's permission; across
// mounts a file that is not regular, a taken name, a file that may not be
// read, the target folder, then the source folder as the private rename
// meets it.
const char* DryMoveRefusal(ActionPlatform* folders, const FileRecord* record) {
    DryRun* dry = folders->dry;
    if (dry->foldersAllow && !dry->acrossMounts) return DryNameRefusal(folders, record->Name);
    const char* refusal = nullptr;
    if (!dry->acrossMounts) {
        if (Refused(dry->sourceReadOnly)) return Reason(dry->sourceReadOnly);
        refusal = DryNameRefusal(folders, record->Name);
        if (refusal == nullptr) refusal = DryLeaveRefusal(folders, record);
        return refusal != nullptr ? refusal : DryTargetRefusal(dry);
    }
    const OsFileResult copied = OsEntryMayCopy(folders->source, record->Name, kOsLinkAsItIs);
    if (copied.outcome == kOsFileNotListed || copied.outcome == kOsFileNotRegular) return Reason(copied);
    refusal = DryNameRefusal(folders, record->Name);
    if (refusal == nullptr && Refused(copied)) refusal = Reason(copied);
    if (refusal == nullptr) refusal = DryTargetRefusal(dry);
    if (refusal == nullptr) refusal = DryLeaveRefusal(folders, record);
    if (refusal == nullptr) CountCopy(dry, record);
    return refusal;
}

// What a copy would refuse: a folder of the name in the target, then a file
// (or what a link points to) that is not regular or may not be read, then
// the target folder.
const char* DryCopyRefusal(ActionPlatform* folders, const FileRecord* record) {
    const OsFileResult there = OsFolderLookUp(folders->target, record->Name);
    if (there.outcome == kOsFileTargetFolder || there.outcome == kOsFileFailed) return Reason(there);
    const OsFileResult copied = OsEntryMayCopy(folders->source, record->Name, kOsLinkFollowed);
    const char* refusal = Refused(copied) ? Reason(copied) : DryTargetRefusal(folders->dry);
    if (refusal == nullptr) CountCopy(folders->dry, record);
    return refusal;
}

// What a move or copy that writes a file anew (/COMPRESS) would refuse, in
// the order the action meets it: a file that is not regular or may not be
// read, its new name taken in the target (a file written anew never
// replaces one), the target folder, and for a move the source folder as the
// private rename meets it. Its source's blocks count as what the target must
// hold: the file written is smaller, but by how much is not known.
const char* DryWriteRefusal(ActionPlatform* folders, const ActionPlan* plan, const FileRecord* record,
                            const char* writtenName) {
    DryRun* dry = folders->dry;
    // A move writes the file itself anew; a copy, what a link points to.
    const OsLinkRule links = plan->kind == kActionMove ? kOsLinkRefused : kOsLinkFollowed;
    const OsFileResult readable = OsEntryMayCopy(folders->source, record->Name, links);
    if (readable.outcome == kOsFileNotListed || readable.outcome == kOsFileNotRegular) return Reason(readable);
    const char* refusal = Refused(readable) ? Reason(readable) : DryNameRefusal(folders, writtenName);
    if (refusal == nullptr) refusal = DryTargetRefusal(dry);
    if (refusal == nullptr && plan->kind == kActionMove) refusal = DryLeaveRefusal(folders, record);
    if (refusal == nullptr) CountCopy(dry, record);
    return refusal;
}

// The target must open as a folder, and not be the source folder however it
// is spelled (where /COMPRESS does not compress in place): both seen on the
// folders the actions will work in.
void OpenTarget(ActionPlan* plan, ActionPlatform* folders) {
    OsFileResult ignored;
    folders->target = OsFolderOpen(plan->target, &ignored);
    if (folders->target == nullptr) {
        plan->folderRefusal = kRefusalTargetMissing;
    } else if (folders->source != nullptr && OsFolderSame(folders->source, folders->target)) {
        if (plan->compression != nullptr) {
            plan->inPlace = 1;
        } else {
            plan->folderRefusal = kRefusalSameFolder;
        }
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
    plan->listed = folders->source;
    if (plan->kind != kActionDelete && plan->folderRefusal == nullptr) OpenTarget(plan, folders);
}

namespace {

// What the dry run reads of each folder once.
void ReadFolders(const ActionPlan* plan, DryRun* dry) {
    const ActionPlatform* folders = plan->platform;
    if (plan->kind != kActionCopy) {
        dry->sourceReadOnly = OsFolderReadOnly(folders->source);
        dry->sourceWrite = OsFolderMayWrite(folders->source);
    }
    if (plan->kind != kActionDelete) {
        dry->targetReadOnly = OsFolderReadOnly(folders->target);
        dry->targetWrite = OsFolderMayWrite(folders->target);
        if (!OsFolderRoom(folders->target, &dry->room, &dry->blockSize)) dry->blockSize = 0;
    }
    // What a folder refuses, it refuses every file: then each file is asked.
    dry->foldersAllow = !Refused(dry->sourceReadOnly) && !Refused(dry->sourceWrite) && !Refused(dry->targetReadOnly) &&
                        !Refused(dry->targetWrite) &&
                        (plan->kind == kActionCopy || OsFolderKeepsOthersFiles(folders->source) == 0);
}

}  // namespace

void ActionPlatformIndex(ActionPlan* plan, const FileRecord*) {
    ActionPlatform* folders = plan->platform;
    if (plan->settings->Test != 1 || plan->folderRefusal != nullptr || folders->source == nullptr) return;
    folders->dry = static_cast<DryRun*>(MemAlloc(sizeof(DryRun), kModule, __LINE__));
    *folders->dry = DryRun{};
    ReadFolders(plan, folders->dry);
    if (plan->kind != kActionMove) return;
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

namespace {

// A guess, not a refusal: another process may free room or take it.
void SayWhereRoomLacks(const ActionPlan* plan, const DryRun* dry) {
    if (dry->blockSize == 0 || dry->blocksNeeded <= dry->room / dry->blockSize) return;
    constexpr uint64_t kKibibyte = 1024;
    const uint64_t needed = (dry->blocksNeeded * dry->blockSize + kKibibyte - 1) / kKibibyte;
    ShownName shown;
    DiagPrintError(
        "rotaline: the files to be copied need about %I64u KiB, and [%s] has %I64u KiB free: the real run "
        "may run out of room\n",
        needed, ShowName(plan->target, &shown), dry->room / kKibibyte);
}

}  // namespace

const char* ActionPlatformFinish(ActionPlan* plan) {
    if (plan->platform->dry != nullptr) SayWhereRoomLacks(plan, plan->platform->dry);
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
    ActionPlatform* folders = plan->platform;
    if (folders->source == nullptr) return ActionFailureReason(folders->sourceFailure);
    if (folders->dry == nullptr) return nullptr;
    const ActionWriting writing = ActionWritingOf(plan, record);
    if (writing.name != nullptr) return DryWriteRefusal(folders, plan, record, writing.name);
    switch (plan->kind) {
        case kActionMove:
            return DryMoveRefusal(folders, record);
        case kActionCopy:
            return DryCopyRefusal(folders, record);
        case kActionDelete:
            break;
    }
    return DryLeaveRefusal(folders, record);
}

namespace {

// Where no lease could be had, writers that hold a file open go unseen:
// standard error says so once per run for each reason.
void SayUnwatched(ActionPlatform* folders, int32_t error) {
    const int32_t bit = error == EACCES ? 1 : 2;
    if ((folders->unwatchedSaid & bit) != 0) return;
    folders->unwatchedSaid |= bit;
    char fileSystem[kFileSystemCapacity];
    OsFolderFileSystem(folders->source, fileSystem, kFileSystemCapacity);
    if (error == EACCES) {
        DiagPrintError(
            "rotaline: only its owner may lease a file, so a process that holds a file of another owner "
            "open for writing is not detected (%s)\n",
            fileSystem);
    } else {
        DiagPrintError(
            "rotaline: the source folder's file system (%s) grants no leases, so a process that holds a "
            "file open for writing is not detected there\n",
            fileSystem);
    }
}

}  // namespace

const char* ActionPlatformActionOf(const ActionPlan* plan, const FileRecord* record, OsFileAction* action, char*) {
    *action =
        OsFileAction{plan->platform->source, record->Name, record->Id, plan->platform->target, kActionPrivatePrefix};
    return nullptr;
}

const char* ActionPlatformOutcome(const ActionPlan* plan, OsFileResult result) {
    ActionPlatform* folders = plan->platform;
    if (result.outcome == kOsFileDone && result.unwatched != 0) SayUnwatched(folders, result.unwatched);
    if (result.outcome != kOsFileUnleased) return ActionFailureReason(result);
    static char reason[kFailureCapacity];
    char fileSystem[kFileSystemCapacity];
    OsFolderFileSystem(folders->source, fileSystem, kFileSystemCapacity);
    TextFormat(reason, kFailureCapacity, kFailureUnleased, fileSystem);
    return reason;
}

int32_t ActionPlatformFirstBytes(const ActionPlan* plan, const FileRecord* record, uint8_t* bytes, int32_t count,
                                 int32_t* got) {
    *got = 0;
    const OsFolder* source = plan->platform->source;
    if (source == nullptr) return 0;
    return OsEntryFirstBytes(source, record->Name, plan->kind == kActionCopy ? 1 : 0, bytes, count, got);
}

int32_t ActionPlatformRecover(const ActionPlan* plan, const OsRecovery* way) {
    OsFolder* source = plan->platform->source;
    return source != nullptr ? OsFolderRecover(source, way) : 0;
}

// A stopped run's copies in the making in a target folder are found through
// the run's record in the source folder.
int32_t ActionPlatformLeftInTarget(const ActionPlan*) { return 0; }
