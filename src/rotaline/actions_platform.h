// What each platform's actions provide to the shared checks of actions.cpp:
// actions_native.cpp (POSIX: the system's own calls, no shell) and
// actions_interpreter.cpp (Windows: one command of the command interpreter
// per file). The build compiles exactly one of them.
#pragma once

#include "actions.h"

void ActionPlatformBegin(ActionPlan* plan);
void ActionPlatformIndex(ActionPlan* plan, const FileRecord* first);
void ActionPlatformEnd(ActionPlan* plan);

// Why the platform cannot act on this file exactly, or (for a move) that a
// file of its name is in the target; null when it can act.
const char* ActionPlatformRefusal(const ActionPlan* plan, const FileRecord* record);

// The folder's text followed directly by the record's name (folders carry
// their trailing separator), into kActionPathCapacity characters.
void ActionPathIn(const char* folder, const FileRecord* record, char* path);

// Carries the action out on the file at source (into target, for a move or
// a copy); null on success, else why it failed.
const char* ActionPlatformCarryOut(const ActionPlan* plan, const FileRecord* record, const char* source,
                                   const char* target);
