// What each platform's part of the actions provides to the shared checks of
// actions.cpp: what a dry run must refuse, the folders as a plan names them,
// and the OS layer's file actions called with the platform's folders:
// actions_posix.cpp (the system's own calls, no shell) and actions_win32.cpp
// (one command of the command interpreter per file). The build compiles
// exactly one of them. Each reports in the tool's own words: null when done,
// else why not.
#pragma once

#include "actions.h"
#include "quarnel/os/os.h"

void ActionPlatformBegin(ActionPlan* plan);
void ActionPlatformIndex(ActionPlan* plan, const FileRecord* first);
void ActionPlatformIdentify(ActionPlan* plan, FileRecord* record);              // see ActionPlanIdentify
void ActionPlatformBetween(const ActionPlan* plan);                             // see ActionPlanBetween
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

// The OS layer's action on the record's file, in the platform's folders
// (commandName receives the name as a command gives it, kRecordNameCapacity
// characters). Null, or why the platform will not act on the file at all.
const char* ActionPlatformActionOf(const ActionPlan* plan, const FileRecord* record, OsFileAction* action,
                                   char* commandName);

// The words for what an action came to (ActionFailureReason), with what the
// platform says of it besides (POSIX: once a run, that writers went unseen).
const char* ActionPlatformOutcome(const ActionPlan* plan, OsFileResult result);

// See ActionPlanRecover: way is filled in, and the platform finds the names.
int32_t ActionPlatformRecover(const ActionPlan* plan, const OsRecovery* way);

// See ActionPlanStoppedRunSuspected: the platform's part (Windows: a private
// folder in the target folder).
int32_t ActionPlatformLeftInTarget(const ActionPlan* plan);
