// The file actions on Windows: one command of the command interpreter per
// file. Every path is passed in double quotes, which keep blanks and the
// interpreter's operators (& | < > ^ ( ) , ; =) literal. What quotes do not
// protect is kept out: a folder holding '%' or '!' is refused, and in a file
// name each of them becomes the wildcard '?', run only once the folder search
// (the matching the interpreter uses) has shown that the pattern matches this
// file and no other.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "actions_platform.h"
#include "quarnel/check.h"
#include "quarnel/file.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/text.h"
#include "windows_names.h"

namespace {

const char kModule[] = "winmain";

}  // namespace

// The scan's records ordered by name, letters folded: a name that two
// records share (a name the listing could only give approximately, such as
// a.log for a file called ā.log beside a real a.log) addresses neither.
struct ActionPlatform {
    const FileRecord** names;
    int32_t count;
};

namespace {

bool NameBefore(const FileRecord* first, const FileRecord* second) {
    return WindowsNameOrder(first->Name, second->Name) < 0;
}

bool SharesItsName(const ActionPlatform* platform, const FileRecord* record) {
    if (platform == nullptr) return false;
    const auto [from, to] = std::equal_range(platform->names, platform->names + platform->count, record, NameBefore);
    return to - from > 1;
}

// The pattern of the record's name must find exactly one entry: the record's
// own file, by name and time, and not a folder.
bool PatternFindsOnlyItself(const RunSettings* settings, const FileRecord* record) {
    char name[kRecordNameCapacity];
    char pattern[kActionPathCapacity];
    WindowsCommandName(record->Name, name, kRecordNameCapacity);
    TextFormat(pattern, kActionPathCapacity, "%s%s", settings->Source, name);
    FolderEnum* folder = nullptr;
    DirCreate(&folder);
    bool itself = false;
    if (DirFirst(folder, 1, pattern)) {
        char found[kEntryNameCapacity];
        MinuteTime time = 0;
        DirEntryName(folder, found, kEntryNameCapacity);
        DirEntryTime(folder, &time);
        itself = !DirIsFolder(folder) && std::strcmp(found, record->Name) == 0 && time == record->Time &&
                 !DirNext(folder);
    }
    DirDestroy(&folder);
    return itself;
}

// The target folder must exist and must not be the source folder however it
// is spelled (an empty source is the current folder).
const char* FolderRefusal(const RunSettings* settings) {
    if (!OsIsFolder(settings->Target)) return kRefusalTargetMissing;
    const char* source = settings->Source[0] != '\0' ? settings->Source : ".";
    if (OsSameEntry(source, settings->Target)) return kRefusalSameFolder;
    return nullptr;
}

void FormatCommand(const ActionPlan* plan, const FileRecord* record, char* command) {
    const RunSettings* settings = plan->settings;
    char name[kRecordNameCapacity];
    WindowsCommandName(record->Name, name, kRecordNameCapacity);
    switch (plan->kind) {
        case kActionMove:  // no overwrite option: a file in the target was refused before
            TextFormat(command, kActionPathCapacity, "move \"%s%s\" \"%s\" >nul", settings->Source, name,
                       settings->Target);
            break;
        case kActionCopy:
            TextFormat(command, kActionPathCapacity, "copy /Y \"%s%s\" \"%s\" >nul", settings->Source, name,
                       settings->Target);
            break;
        case kActionDelete:
            TextFormat(command, kActionPathCapacity, "del /Q \"%s%s\"", settings->Source, name);
            break;
    }
}

// The interpreter's exit status is not enough on its own: a move or delete
// of a file that is not there can end with status 0.
bool Completed(ActionKind kind, int32_t status, const char* source, const char* target) {
    switch (kind) {
        case kActionMove:
            return status == 0 && !OsEntryExists(source) && OsEntryExists(target);
        case kActionCopy:
            return status == 0 && OsEntryExists(target);
        case kActionDelete:
            return !OsEntryExists(source);
    }
    return false;
}

}  // namespace

void ActionPlatformBegin(ActionPlan* plan) {
    const RunSettings* settings = plan->settings;
    for (const char* folder : {settings->Source, settings->Target}) {
        if (WindowsHoldsExpansion(folder)) {
            CheckFail(kModule, __LINE__,
                      "Folder '%s' cannot be passed to the command interpreter: it holds %% or !\n", folder);
        }
    }
    if (plan->kind != kActionDelete && plan->folderRefusal == nullptr) plan->folderRefusal = FolderRefusal(settings);
    // A COPYCMD of the user's could make a move replace files or a copy ask.
    OsUnsetEnvironment("COPYCMD");
}

void ActionPlatformIndex(ActionPlan* plan, const FileRecord* first) {
    int32_t count = 0;
    for (const FileRecord* record = first; record != nullptr; record = record->Next) ++count;
    if (count == 0) return;
    auto* platform = static_cast<ActionPlatform*>(MemAlloc(sizeof(ActionPlatform), kModule, __LINE__));
    platform->count = count;
    platform->names = static_cast<const FileRecord**>(
        MemAlloc(static_cast<int32_t>(sizeof(FileRecord*)) * count, kModule, __LINE__));
    int32_t index = 0;
    for (const FileRecord* record = first; record != nullptr; record = record->Next) platform->names[index++] = record;
    std::sort(platform->names, platform->names + count, NameBefore);
    plan->platform = platform;
}

OsFileResult ActionPlatformFinish(ActionPlan*) { return OsFileResult{kOsFileDone, 0}; }

void ActionPlatformEnd(ActionPlan* plan) {
    ActionPlatform* platform = plan->platform;
    if (platform == nullptr) return;
    MemFree(platform->names, static_cast<int32_t>(sizeof(FileRecord*)) * platform->count, kModule, __LINE__);
    plan->platform = static_cast<ActionPlatform*>(MemFree(platform, sizeof(ActionPlatform), kModule, __LINE__));
}

const char* ActionPlatformRefusal(const ActionPlan* plan, const FileRecord* record) {
    if (!WindowsNameAddressable(record->Name) || SharesItsName(plan->platform, record) ||
        !PatternFindsOnlyItself(plan->settings, record)) {
        return kRefusalUnaddressable;
    }
    // The interpreter's move replaces a file silently on some systems and asks
    // on others, so a file in the target is looked for first, every time.
    if (plan->kind == kActionMove) {
        char target[kActionPathCapacity];
        ActionPathIn(plan->settings->Target, record, target);
        if (OsEntryExists(target)) return kRefusalTargetExists;
    }
    return nullptr;
}

OsFileResult ActionPlatformCarryOut(const ActionPlan* plan, const FileRecord* record, const char* source,
                                    const char* target) {
    char command[kActionPathCapacity];
    FormatCommand(plan, record, command);
    const int32_t status = OsRunCommand(command);
    if (Completed(plan->kind, status, source, target)) return OsFileResult{kOsFileDone, 0};
    return OsFileResult{kOsFileNotCompleted, status};
}
