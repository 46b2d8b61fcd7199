// The file actions on Windows: one command of the command interpreter per
// file. Every path is passed in double quotes, which keep blanks and the
// interpreter's operators (& | < > ^ ( ) , ; =) literal. What quotes do not
// protect is kept out: a folder holding '%' or '!' is refused, and in a file
// name each of them becomes the wildcard '?', run only once the folder search
// (the matching the interpreter uses) has shown that the pattern matches this
// file and no other.
//
// The listing gives names in the ANSI code page, which holds only some of the
// characters a name may have: a name the listing could only approximate
// (a％b.txt listed as a%b.txt) would address another file, or none. So only a
// name that the wide calls show to be the entry's own, exactly, is acted on;
// in the target, a name that an entry of another name answers to (a short
// name, a case twin) is never copied or moved onto. The interpreter is given
// the folders in their absolute form, and each result is judged by the
// file's identity, so that a neighbour answering to the same name can neither
// hide a failure nor fake one.
//
// Each folder is made absolute once, before the listing, and that one folder
// is listed, checked and acted on: a drive-relative folder ("Y:") could
// otherwise be listed in one place and acted on in another. Its absolute form
// must hold no character that the code page only approximates (it would name
// another folder) and fit the ANSI calls. A command is run whole or not at
// all: one that would not fit the command text is refused before anything is
// done, in a dry run too.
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

const char kModule[] = "winmain";

constexpr int32_t kFailureCapacity = 128;

const char kFailureUnread[] = "the file could not be opened before the action; it is left alone";

// A folder of kOsLongestPath characters (two bytes each at most) and a
// record's name always fit a path: only a command can outgrow its text.
static_assert(2 * kOsLongestPath + kRecordNameCapacity - 1 < kActionPathCapacity);

// Room for the longest command its parts can make: two paths and the words
// around them. A command is composed here and used only when it fits the
// command text of kActionPathCapacity whole.
constexpr int32_t kCommandRoom = 2 * kActionPathCapacity + 64;

const OsCodePage& Page() { return *OsAnsiCodePage(); }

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
    const FileRecord** names;
    int32_t count;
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

// The record's name as the command gives it must find exactly one entry: a
// file whose real name it is.
bool NamesItsFileExactly(const ActionPlatform* platform, const FileRecord* record) {
    char name[kRecordNameCapacity];
    char pattern[kActionPathCapacity];
    WindowsCommandName(record->Name, name, kRecordNameCapacity, Page());
    TextFormat(pattern, kActionPathCapacity, "%s%s", platform->source, name);
    OsNameMatch match;
    OsMatchName(pattern, record->Name, &match);
    return match.count == 1 && match.exact == 1 && match.folder == 0;
}

// A move never replaces an entry. A copy replaces only a file of exactly the
// record's name: an entry of another name that answers to it (a short name,
// a case twin) or a folder would be written over in its place.
const char* TargetRefusal(const ActionPlan* plan, const FileRecord* record) {
    char target[kActionPathCapacity];
    ActionPathIn(plan->platform->target, record, target);
    OsNameMatch match;
    OsMatchName(target, record->Name, &match);
    if (match.count == 0) return nullptr;
    if (plan->kind == kActionMove) return match.exact == 1 ? kRefusalTargetExists : kRefusalTargetAnswers;
    return match.exact == 1 && match.folder == 0 ? nullptr : kRefusalTargetAnswers;
}

// The record's command, whole, into command (kActionPathCapacity); false,
// with nothing of it there, when it would not fit.
bool FormatCommand(const ActionPlan* plan, const FileRecord* record, char* command) {
    const ActionPlatform* platform = plan->platform;
    char name[kRecordNameCapacity];
    WindowsCommandName(record->Name, name, kRecordNameCapacity, Page());
    char whole[kCommandRoom];
    int32_t length = 0;
    switch (plan->kind) {
        case kActionMove:  // /-Y: a file that appears in the target after the check is not replaced either
            length = TextFormat(whole, kCommandRoom, "move /-Y \"%s%s\" \"%s\" >nul", platform->source, name,
                                platform->target);
            break;
        case kActionCopy:
            length = TextFormat(whole, kCommandRoom, "copy /Y \"%s%s\" \"%s\" >nul", platform->source, name,
                                platform->target);
            break;
        case kActionDelete:
            length = TextFormat(whole, kCommandRoom, "del /Q \"%s%s\"", platform->source, name);
            break;
    }
    command[0] = '\0';
    if (length >= kActionPathCapacity) return false;
    StrCopy(command, whole);
    return true;
}

// The target folder must exist and must not be the source folder however it
// is spelled.
const char* FolderRefusal(const ActionPlatform* platform) {
    if (!OsIsFolder(platform->target)) return kRefusalTargetMissing;
    if (OsSameEntry(platform->source, platform->target)) return kRefusalSameFolder;
    return nullptr;
}

bool SameFile(const OsFileId& first, const OsFileId& second) {
    return first.volume == second.volume && first.index == second.index;
}

bool SameWrite(const OsFileFacts& first, const OsFileFacts& second) {
    return first.size == second.size && first.lastWriteTime == second.lastWriteTime;
}

// Whatever answers at path now is the file itself.
bool StillAt(const char* path, const OsFileFacts& file) {
    OsFileFacts now;
    return OsFileFactsOf(path, &now) && SameFile(now.id, file.id);
}

// A file of exactly that name is at path; its facts into arrived.
bool ArrivedAs(const char* path, const char* name, OsFileFacts* arrived) {
    OsNameMatch match;
    OsMatchName(path, name, &match);
    return match.count == 1 && match.exact == 1 && match.folder == 0 && OsFileFactsOf(path, arrived);
}

// Judged by the tree, not by the interpreter's exit status, which is 0 after
// some moves and deletes that did not happen. A move within one volume keeps
// the file's identity; across volumes it leaves a copy of the same size and
// last write. A copy leaves nothing by which to tell it from a file of the
// same size and last write that was there before, so its status counts too.
bool Completed(ActionKind kind, int32_t status, const OsFileFacts& before, const char* source, const char* target,
               const char* name) {
    OsFileFacts arrived;
    switch (kind) {
        case kActionMove:
            return !StillAt(source, before) && ArrivedAs(target, name, &arrived) &&
                   (arrived.id.volume == before.id.volume ? SameFile(arrived.id, before.id)
                                                          : SameWrite(arrived, before));
        case kActionCopy:
            return status == 0 && ArrivedAs(target, name, &arrived) && !SameFile(arrived.id, before.id) &&
                   SameWrite(arrived, before);
        case kActionDelete:
            return !StillAt(source, before);
    }
    return false;
}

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
    if (plan->kind != kActionDelete && plan->folderRefusal == nullptr) plan->folderRefusal = FolderRefusal(platform);
    // A COPYCMD of the user's could make a move replace files or a copy ask.
    OsUnsetEnvironment("COPYCMD");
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
}

// Each folder as the commands name it, made absolute and exact before the
// listing.
int32_t ActionPlatformFolders(const ActionPlan* plan, ActionFolders* folders) {
    const ActionPlatform* platform = plan->platform;
    StrCopy(folders->source, platform->source);
    StrCopy(folders->target, platform->target);
    OsFileFacts facts;
    if (OsFileFactsOf(platform->source, &facts)) folders->sourceId = facts.id;
    const char* target = platform->target;
    if (plan->kind != kActionDelete && target[0] != '\0' && OsIsFolder(target) && OsFileFactsOf(target, &facts)) {
        folders->targetId = facts.id;
    }
    return 1;
}

const char* ActionPlatformFinish(ActionPlan*) { return nullptr; }

void ActionPlatformEnd(ActionPlan* plan) {
    ActionPlatform* platform = plan->platform;
    if (platform == nullptr) return;
    if (platform->names != nullptr) {
        MemFree(platform->names, static_cast<int32_t>(sizeof(FileRecord*)) * platform->count, kModule, __LINE__);
    }
    *platform = ActionPlatform{};
    plan->platform = nullptr;
}

// A file written compressed is written in-process, which these actions of
// the command interpreter do not do: such a file is refused in both runs.
const char kRefusalNoCompression[] = "this build writes no compressed file yet; the file is left alone";

int32_t ActionPlatformFirstBytes(const ActionPlan*, const FileRecord*, uint8_t*, int32_t, int32_t* got) {
    *got = 0;
    return 0;
}

const char* ActionPlatformRefusal(const ActionPlan* plan, const FileRecord* record) {
    if (ActionWritingOf(plan, record).name != nullptr) return kRefusalNoCompression;
    if (!WindowsNameAddressable(record->Name, Page()) || SharesItsName(plan->platform, record) ||
        !NamesItsFileExactly(plan->platform, record)) {
        return kRefusalUnaddressable;
    }
    char command[kActionPathCapacity];
    if (!FormatCommand(plan, record, command)) return kRefusalCommandTooLong;
    return plan->kind == kActionDelete ? nullptr : TargetRefusal(plan, record);
}

// The paths the scan passes name the folders as the options gave them; the
// command and its judging use the absolute ones.
const char* ActionPlatformCarryOut(const ActionPlan* plan, const FileRecord* record) {
    char source[kActionPathCapacity];
    char target[kActionPathCapacity];
    ActionPathIn(plan->platform->source, record, source);
    ActionPathIn(plan->platform->target, record, target);
    OsFileFacts before;
    if (!OsFileFactsOf(source, &before)) return kFailureUnread;
    // A record that carries the listed file's identity (a plan's run) acts
    // only on that file.
    const OsFileId& listed = record->Id;
    if ((listed.volume != 0 || listed.index != 0) && !SameFile(before.id, listed)) return kFailureNotListed;
    char command[kActionPathCapacity];
    if (!FormatCommand(plan, record, command)) return kRefusalCommandTooLong;
    const int32_t status = OsRunCommand(command);
    if (Completed(plan->kind, status, before, source, target, record->Name)) return nullptr;
    // A move that an entry of that name, arrived since the check, stood in the way of.
    if (plan->kind == kActionMove && StillAt(source, before)) {
        if (const char* taken = TargetRefusal(plan, record)) return taken;
    }
    static char failure[kFailureCapacity];
    TextFormat(failure, kFailureCapacity, "the command interpreter did not complete it (exit status %d)", status);
    return failure;
}

// The Windows actions leave no private names of this kind behind.
int32_t ActionPlatformRecover(const ActionPlan*, const OsRecovery*) { return 1; }
