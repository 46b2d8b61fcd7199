// What each platform's actions provide to the shared checks of actions.cpp:
// actions_posix.cpp (the system's own calls through the OS layer, no shell)
// and actions_win32.cpp (one command of the command interpreter per file).
// The build compiles exactly one of them. Each reports in the tool's own
// words: null when done, else why not.
#pragma once

#include "actions.h"
#include "quarnel/os/os.h"

void ActionPlatformBegin(ActionPlan* plan);
void ActionPlatformIndex(ActionPlan* plan, const FileRecord* first);
const char* ActionPlatformFinish(ActionPlan* plan);                             // see ActionPlanFinish
int32_t ActionPlatformFolders(const ActionPlan* plan, ActionFolders* folders);  // see ActionPlanFolders
void ActionPlatformEnd(ActionPlan* plan);

// Why the platform cannot act on this file exactly, or (for a move) that a
// file of its name is in the target; null when it can act.
const char* ActionPlatformRefusal(const ActionPlan* plan, const FileRecord* record);

// The folder's text followed directly by the record's name (folders carry
// their trailing separator), into kActionPathCapacity characters.
void ActionPathIn(const char* folder, const FileRecord* record, char* path);

// The words for a result of the OS layer's file actions; null for kOsFileDone.
const char* ActionFailureReason(OsFileResult result);

// The first count bytes of the record's file in the source folder, *got of
// them (see OsEntryFirstBytes: never from a fifo or device; a copy reads
// through a link). 0 when they cannot be read.
int32_t ActionPlatformFirstBytes(const ActionPlan* plan, const FileRecord* record, uint8_t* bytes, int32_t count,
                                 int32_t* got);

// What a move or copy of /COMPRESS writes: the content and the name it
// lands under (NAME.gz; empty where that would not fit a name); no content
// and a null name where the file goes as it is.
struct ActionWriting {
    OsFileContent content{};
    const char* name = nullptr;
};
ActionWriting ActionWritingOf(const ActionPlan* plan, const FileRecord* record);

// Carries the action out on the record's file (into the target folder, for
// a move or a copy). Null on success, else why it failed.
const char* ActionPlatformCarryOut(const ActionPlan* plan, const FileRecord* record);

// See ActionPlanRecover: way is filled in, and the platform finds the names.
int32_t ActionPlatformRecover(const ActionPlan* plan, const OsRecovery* way);
