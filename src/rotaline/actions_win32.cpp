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

// The folder in its absolute form with a trailing separator; "" stands for
// the current folder.
void MakeAbsolute(const char* folder, char* absolute) {
    const char* given = folder[0] != '\0' ? folder : ".";
    if (!OsAbsolutePath(given, absolute, kActionPathCapacity - 1)) {
        ShownName shown;
        CheckFail(kModule, __LINE__, "Folder %s cannot be given to the command interpreter as an absolute path\n",
                  QuoteName(folder, &shown));
    }
    if (!PathEndsInSeparator(absolute)) StrAppend(absolute, "\\");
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

void FormatCommand(const ActionPlan* plan, const FileRecord* record, char* command) {
    const ActionPlatform* platform = plan->platform;
    char name[kRecordNameCapacity];
    WindowsCommandName(record->Name, name, kRecordNameCapacity, Page());
    switch (plan->kind) {
        case kActionMove:  // no overwrite option: a file in the target was refused before
            TextFormat(command, kActionPathCapacity, "move \"%s%s\" \"%s\" >nul", platform->source, name,
                       platform->target);
            break;
        case kActionCopy:
            TextFormat(command, kActionPathCapacity, "copy /Y \"%s%s\" \"%s\" >nul", platform->source, name,
                       platform->target);
            break;
        case kActionDelete:
            TextFormat(command, kActionPathCapacity, "del /Q \"%s%s\"", platform->source, name);
            break;
    }
}

// The target folder must exist and must not be the source folder however it
// is spelled (an empty source is the current folder).
const char* FolderRefusal(const RunSettings* settings) {
    if (!OsIsFolder(settings->Target)) return kRefusalTargetMissing;
    const char* source = settings->Source[0] != '\0' ? settings->Source : ".";
    if (OsSameEntry(source, settings->Target)) return kRefusalSameFolder;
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
    const RunSettings* settings = plan->settings;
    ActionPlatform* platform = &scanPlatform;
    *platform = ActionPlatform{};
    MakeAbsolute(settings->Source, platform->source);
    if (settings->Target[0] != '\0') MakeAbsolute(settings->Target, platform->target);
    for (const char* folder : {platform->source, platform->target}) {
        if (WindowsHoldsExpansion(folder, Page())) {
            ShownName shown;
            CheckFail(kModule, __LINE__, "Folder %s cannot be passed to the command interpreter: it holds %% or !\n",
                      QuoteName(folder, &shown));
        }
    }
    plan->platform = platform;
    if (plan->kind != kActionDelete && plan->folderRefusal == nullptr) plan->folderRefusal = FolderRefusal(settings);
    // A COPYCMD of the user's could make a move replace files or a copy ask.
    OsUnsetEnvironment("COPYCMD");
}

void ActionPlatformIndex(ActionPlan* plan, const FileRecord* first) {
    ActionPlatform* platform = plan->platform;
    int32_t count = 0;
    for (const FileRecord* record = first; record != nullptr; record = record->Next) ++count;
    if (count == 0) return;
    platform->count = count;
    platform->names = static_cast<const FileRecord**>(
        MemAlloc(static_cast<int32_t>(sizeof(FileRecord*)) * count, kModule, __LINE__));
    int32_t index = 0;
    for (const FileRecord* record = first; record != nullptr; record = record->Next) platform->names[index++] = record;
    std::sort(platform->names, platform->names + count, NameBefore);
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

const char* ActionPlatformRefusal(const ActionPlan* plan, const FileRecord* record) {
    if (!WindowsNameAddressable(record->Name, Page()) || SharesItsName(plan->platform, record) ||
        !NamesItsFileExactly(plan->platform, record)) {
        return kRefusalUnaddressable;
    }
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
    char command[kActionPathCapacity];
    FormatCommand(plan, record, command);
    const int32_t status = OsRunCommand(command);
    if (Completed(plan->kind, status, before, source, target, record->Name)) return nullptr;
    static char failure[kFailureCapacity];
    TextFormat(failure, kFailureCapacity, "the command interpreter did not complete it (exit status %d)", status);
    return failure;
}
