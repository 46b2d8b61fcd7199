// The Windows part of the actions: what the scan needs before the OS layer
// acts (os_files_win32.cpp, one command of the command interpreter per file,
// through private folders of the run). Every path goes to the interpreter in
// double quotes, which keep blanks and its operators (& | < > ^ ( ) , ; =)
// literal; what quotes do not protect is kept out: a folder holding '%' or
// '!' is refused, and in a file name each of them becomes the wildcard '?',
// which in the run's private folder can match nothing but the run's own file.
//
// The listing gives names in the ANSI code page, which holds only some of the
// characters a name may have: a name the listing could only approximate
// (a％b.txt listed as a%b.txt) would address another file, or none. So only a
// name that the wide calls show to be the entry's own, exactly, is acted on;
// in the target, a name that an entry of another name answers to (a short
// name, a case twin) is never copied or moved onto. What the interpreter
// would refuse (a read-only file it does not delete, a hidden or system file
// it does not copy, a path or a command too long) is refused before anything is done, in a
// dry run too.
//
// Each folder is made absolute once, before the listing, and that one folder
// is listed, checked and acted on: a drive-relative folder ("Y:") could
// otherwise be listed in one place and acted on in another. Its absolute form
// must hold no character that the code page only approximates (it would name
// another folder) and fit the ANSI calls.
#include <algorithm>
#include <initializer_list>

#include "actions_platform.h"
#include "quarnel/check.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"
#include "shown_name.h"
#include "windows_names.h"

namespace {

const char kModule[] = "actions_win32";

// A folder of kOsLongestPath characters (two bytes each at most) and a
// record's name always fit a path.
static_assert(2 * kOsLongestPath + kRecordNameCapacity - 1 < kActionPathCapacity);

const OsCodePage& Page() { return *OsAnsiCodePage(); }

// What fixing a record's file before the first action found.
enum Identified : uint8_t { kNotIdentified, kIdentified, kReplaced, kUnopened };

}  // namespace

// The folders as the commands name them, and the scan's records ordered by
// name as the file system folds it: a name that two records share (a name the
// listing could only give approximately, such as a.log for a file called
// ā.log beside a real a.log, or case twins) addresses neither. One scan runs
// at a time, and the folders are made before the listing, which a scan may
// end without ActionPlanEnd: the record itself is static, its index tracked.
struct ActionPlatform {
    char source[kActionPathCapacity];  // absolute, with its trailing separator
    char target[kActionPathCapacity];  // absolute, or empty when no target is given
    OsFolder* sourceFolder;
    OsFileResult sourceFailure;  // why sourceFolder could not be opened
    OsFolder* targetFolder;      // a move's or a copy's, where it is a folder
    const FileRecord** names;
    int32_t count;
    uint8_t* identified;  // in a real run: an Identified for each record, by its Serial
};

namespace {

ActionPlatform scanPlatform;

// The folder as the user gave it, for a message: in quotes (in the $'...'
// form alone where it holds a control character), or "(the current folder)"
// for an empty one.
struct NamedFolder {
    ShownName shown;
};

const char* NameFolder(const char* folder, NamedFolder* named) {
    if (folder[0] == '\0') return "(the current folder)";
    return QuoteName(folder, &named->shown);
}

// The folder in its absolute form with a trailing separator; "" stands for
// the current folder. which is "Source" or "Target".
void MakeAbsolute(const char* folder, const char* which, char* absolute) {
    int32_t length = 0;
    const int32_t result = OsAbsoluteFolder(folder, absolute, kActionPathCapacity, &length);
    if (result == kOsAbsoluteDone) return;
    NamedFolder named;
    const char* shown = NameFolder(folder, &named);
    if (result == kOsAbsoluteInexact) {
        CheckFail(kModule, __LINE__,
                  "%s folder %s cannot be named exactly: its absolute form holds a character that code page %u can "
                  "only approximate\n",
                  which, shown, Page().number);
    }
    if (result == kOsAbsoluteTooLong) {
        CheckFail(kModule, __LINE__, "%s folder %s is too long: its absolute form has %d characters, at most %d\n",
                  which, shown, length, kOsLongestPath);
    }
    CheckFail(kModule, __LINE__, "%s folder %s cannot be given to the command interpreter as an absolute path\n", which,
              shown);
}

bool NameBefore(const FileRecord* first, const FileRecord* second) {
    return WindowsNameOrder(first->Name, second->Name, Page()) < 0;
}

bool SharesItsName(const ActionPlatform* platform, const FileRecord* record) {
    if (platform->names == nullptr) return false;
    const auto [from, to] = std::equal_range(platform->names, platform->names + platform->count, record, NameBefore);
    return to - from > 1;
}

// What the folder search finds for the record's name in folder.
OsNameMatch MatchIn(const char* folder, const FileRecord* record) {
    char path[kActionPathCapacity];
    ActionPathIn(folder, record, path);
    OsNameMatch match;
    OsMatchName(path, record->Name, &match);
    return match;
}

bool HasAny(uint32_t attributes, uint32_t bits) { return (attributes & bits) != 0; }

// The record's name must find exactly one entry, a file whose real name it
// is; and the interpreter does not delete a read-only file, nor copy a
// hidden or system one.
const char* SourceRefusal(const ActionPlan* plan, const FileRecord* record) {
    const OsNameMatch match = MatchIn(plan->platform->source, record);
    if (match.count != 1 || match.exact != 1 || match.folder != 0) return kRefusalUnaddressable;
    const uint32_t hidden = kOsAttributeHidden | kOsAttributeSystem;
    if (plan->kind == kActionDelete && HasAny(match.attributes, kOsAttributeReadOnly)) return kRefusalDeleteProtected;
    // The interpreter's copy refuses a hidden or system file; one written
    // compressed is read by the run itself.
    const bool interpreterCopies = plan->kind == kActionCopy && ActionWritingOf(plan, record).name == nullptr;
    if (interpreterCopies && HasAny(match.attributes, hidden)) return kRefusalCopyProtected;
    return nullptr;
}

// A move never replaces an entry. A copy replaces only a file of exactly the
// record's name, and not one that is read-only, hidden or system: an entry of
// another name that answers to it (a short name, a case twin) or a folder
// would be written over in its place.
const char* TargetRefusal(const ActionPlan* plan, const FileRecord* record) {
    const OsNameMatch match = MatchIn(plan->platform->target, record);
    if (match.count == 0) return nullptr;
    if (plan->kind == kActionMove) return match.exact == 1 ? kRefusalTargetExists : kRefusalTargetAnswers;
    if (match.exact != 1 || match.folder != 0) return kRefusalTargetAnswers;
    const uint32_t protectedBits = kOsAttributeReadOnly | kOsAttributeHidden | kOsAttributeSystem;
    return HasAny(match.attributes, protectedBits) ? kRefusalTargetProtected : nullptr;
}

// A file written anew never replaces an entry, nor takes a name that
// another entry answers to.
const char* WrittenNameRefusal(const ActionPlan* plan, const char* writtenName) {
    char path[kActionPathCapacity];
    TextFormat(path, kActionPathCapacity, "%s%s", plan->platform->target, writtenName);
    OsNameMatch match;
    OsMatchName(path, writtenName, &match);
    if (match.count == 0) return nullptr;
    return match.exact == 1 ? kRefusalTargetExists : kRefusalTargetAnswers;
}

OsFileActionKind OsKindOf(ActionKind kind) {
    switch (kind) {
        case kActionMove:
            return kOsActionMove;
        case kActionCopy:
            return kOsActionCopy;
        case kActionDelete:
            break;
    }
    return kOsActionDelete;
}

// The action on the record as the OS layer takes it; commandName holds the
// name as the command gives it (kRecordNameCapacity).
OsFileAction ActionOf(const ActionPlan* plan, const FileRecord* record, char* commandName) {
    WindowsCommandName(record->Name, commandName, kRecordNameCapacity, Page());
    const ActionPlatform* platform = plan->platform;
    OsFileAction action{platform->sourceFolder, record->Name, record->Id, platform->targetFolder, kActionPrivatePrefix};
    action.commandName = commandName;
    return action;
}

// The target folder must exist and must not be the source folder however it
// is spelled.
const char* OpenTarget(ActionPlatform* platform) {
    OsFileResult ignored;
    platform->targetFolder = OsFolderOpen(platform->target, &ignored);
    if (platform->targetFolder == nullptr) return kRefusalTargetMissing;
    return nullptr;
}

// The target that is the source folder however it is spelled is refused,
// but with /COMPRESS it compresses in place.
void JudgeSameFolder(ActionPlan* plan, const ActionPlatform* platform) {
    if (plan->folderRefusal != nullptr || platform->sourceFolder == nullptr ||
        !OsFolderSame(platform->sourceFolder, platform->targetFolder)) {
        return;
    }
    if (plan->compression != nullptr) {
        plan->inPlace = 1;
    } else {
        plan->folderRefusal = kRefusalSameFolder;
    }
}

// A file's listed size and last write, which its identity is read against.
bool IsAsListed(const FileRecord* record, const OsFileFacts& facts) {
    constexpr uint64_t kTicksPerSecond = 10000000;
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    const DirWriteTime written = RecordWritten(record);
    if (written.known == 0 || written.seconds < -kSecondsFrom1601To1970) return false;
    const uint64_t ticks = static_cast<uint64_t>(written.seconds + kSecondsFrom1601To1970) * kTicksPerSecond +
                           static_cast<uint64_t>(written.nanoseconds / 100);
    return facts.size == record->Size && facts.lastWriteTime == ticks;
}

bool IsKnown(const OsFileId& id) { return id.volume != 0 || id.index != 0; }

}  // namespace

void ActionPlatformBegin(ActionPlan* plan) {
    ActionPlatform* platform = &scanPlatform;
    *platform = ActionPlatform{};
    MakeAbsolute(plan->source, "Source", platform->source);
    if (plan->target[0] != '\0') MakeAbsolute(plan->target, "Target", platform->target);
    for (const char* folder : {platform->source, platform->target}) {
        if (WindowsHoldsExpansion(folder, Page())) {
            ShownName shown;
            CheckFail(kModule, __LINE__, "Folder %s cannot be passed to the command interpreter: it holds %% or !\n",
                      QuoteName(folder, &shown));
        }
    }
    plan->platform = platform;
    plan->listedFolder = platform->source;
    platform->sourceFolder = OsFolderOpen(platform->source, &platform->sourceFailure);
    if (plan->kind != kActionDelete && plan->folderRefusal == nullptr) {
        plan->folderRefusal = OpenTarget(platform);
        JudgeSameFolder(plan, platform);
    }
}

void ActionPlatformIndex(ActionPlan* plan, const FileRecord* first) {
    ActionPlatform* platform = plan->platform;
    int32_t count = 0;
    for (const FileRecord* record = first; record != nullptr; record = record->Next) ++count;
    if (count == 0) return;
    platform->count = count;
    platform->names =
        static_cast<const FileRecord**>(MemAlloc(static_cast<int32_t>(sizeof(FileRecord*)) * count, kModule, __LINE__));
    int32_t index = 0;
    for (const FileRecord* record = first; record != nullptr; record = record->Next) platform->names[index++] = record;
    std::sort(platform->names, platform->names + count, NameBefore);
    if (plan->settings->Test == 0) {
        platform->identified = static_cast<uint8_t*>(MemAlloc(count, kModule, __LINE__));
        for (index = 0; index < count; ++index) platform->identified[index] = kNotIdentified;
    }
}

// The listing gives no identity: the file is opened, and taken for the
// listed one while its size and last write are still the listed ones.
void ActionPlatformIdentify(ActionPlan* plan, FileRecord* record) {
    ActionPlatform* platform = plan->platform;
    if (platform->identified == nullptr || platform->sourceFolder == nullptr || record->Serial < 0 ||
        record->Serial >= platform->count) {
        return;
    }
    OsFileFacts facts;
    Identified found = kUnopened;
    if (OsFolderEntryFacts(platform->sourceFolder, record->Name, &facts)) {
        found = IsAsListed(record, facts) ? kIdentified : kReplaced;
    }
    if (found == kIdentified) record->Id = facts.id;
    platform->identified[record->Serial] = found;
}

void ActionPlatformBetween(const ActionPlan*) { OsFileActionsBetween(); }

// Each folder as the commands name it, made absolute and exact before the
// listing.
int32_t ActionPlatformFolders(const ActionPlan* plan, ActionFolders* folders) {
    const ActionPlatform* platform = plan->platform;
    StrCopy(folders->source, platform->source);
    StrCopy(folders->target, platform->target);
    if (platform->sourceFolder != nullptr) OsFolderId(platform->sourceFolder, &folders->sourceId);
    if (plan->kind != kActionDelete && platform->targetFolder != nullptr) {
        OsFolderId(platform->targetFolder, &folders->targetId);
    }
    return 1;
}

const char* ActionPlatformFinish(ActionPlan*) { return nullptr; }

void ActionPlatformEnd(ActionPlan* plan) {
    ActionPlatform* platform = plan->platform;
    if (platform == nullptr) return;
    OsFolderClose(platform->sourceFolder);
    OsFolderClose(platform->targetFolder);
    if (platform->names != nullptr) {
        MemFree(platform->names, static_cast<int32_t>(sizeof(FileRecord*)) * platform->count, kModule, __LINE__);
    }
    if (platform->identified != nullptr) MemFree(platform->identified, platform->count, kModule, __LINE__);
    *platform = ActionPlatform{};
    plan->platform = nullptr;
}

int32_t ActionPlatformFirstBytes(const ActionPlan* plan, const FileRecord* record, uint8_t* bytes, int32_t count,
                                 int32_t* got) {
    *got = 0;
    const OsFolder* source = plan->platform->sourceFolder;
    if (source == nullptr) return 0;
    return OsEntryFirstBytes(source, record->Name, plan->kind == kActionCopy ? 1 : 0, bytes, count, got);
}

const char* ActionPlatformRefusal(const ActionPlan* plan, const FileRecord* record) {
    if (plan->platform->sourceFolder == nullptr) return ActionFailureReason(plan->platform->sourceFailure);
    if (!WindowsNameAddressable(record->Name, Page()) || SharesItsName(plan->platform, record)) {
        return kRefusalUnaddressable;
    }
    if (const char* refused = SourceRefusal(plan, record)) return refused;
    char commandName[kRecordNameCapacity];
    OsFileAction action = ActionOf(plan, record, commandName);
    // A file written anew (compressed) runs no command, and its own name in
    // the target must be free: it never replaces an entry.
    const ActionWriting writing = ActionWritingOf(plan, record);
    if (writing.name != nullptr) {
        action.content = &writing.content;
        action.writtenName = writing.name;
    }
    if (const char* refused = ActionFailureReason(OsFileActionFits(OsKindOf(plan->kind), &action))) return refused;
    if (writing.name != nullptr) return WrittenNameRefusal(plan, writing.name);
    return plan->kind == kActionDelete ? nullptr : TargetRefusal(plan, record);
}

// Acts only on the file fixed before the first action: a record without an
// identity was replaced since the listing, or could not be opened.
const char* ActionPlatformActionOf(const ActionPlan* plan, const FileRecord* record, OsFileAction* action,
                                   char* commandName) {
    if (!IsKnown(record->Id)) {
        const uint8_t* identified = plan->platform->identified;
        const bool replaced = identified != nullptr && record->Serial >= 0 && record->Serial < plan->platform->count &&
                              identified[record->Serial] == kReplaced;
        return replaced ? kFailureNotListed : kFailureUnopened;
    }
    *action = ActionOf(plan, record, commandName);
    return nullptr;
}

const char* ActionPlatformOutcome(const ActionPlan*, OsFileResult result) { return ActionFailureReason(result); }

namespace {

// The target folder of a move or a copy that the run may act in.
OsFolder* TargetOf(const ActionPlan* plan) {
    return plan->folderRefusal == nullptr ? plan->platform->targetFolder : nullptr;
}

}  // namespace

// A stopped run's private folders in the source, and in the target (a
// copy's are there alone), each with its twin in the other folder of a move.
int32_t ActionPlatformRecover(const ActionPlan* plan, const OsRecovery* way) {
    OsFolder* source = plan->platform->sourceFolder;
    const int32_t read = source != nullptr ? OsFolderRecover(source, way) : 0;
    if (OsFolder* target = TargetOf(plan)) OsFolderRecover(target, way);
    return read;
}

int32_t ActionPlatformLeftInTarget(const ActionPlan* plan) {
    if (TargetOf(plan) == nullptr) return 0;
    char pattern[kActionPathCapacity];
    TextFormat(pattern, sizeof pattern, "%s%s*", plan->platform->target, kActionPrivatePrefix);
    OsFindData entry;
    OsFind* search = OsFindFirst(pattern, &entry);
    if (search == nullptr) return 0;
    int32_t found = 0;
    do {
        OsPrivateName parsed;
        found = OsPrivateNameParse(kActionPrivatePrefix, entry.name, &parsed) == kOsPrivateFolder ? 1 : 0;
    } while (found == 0 && OsFindNext(search, &entry));
    OsFindClose(search);
    return found;
}
