// What each platform's actions provide to the shared checks of actions.cpp:
// actions_native.cpp (POSIX: the system's own calls, no shell) and
// actions_interpreter.cpp (Windows: one command of the command interpreter
// per file). The build compiles exactly one of them.
#pragma once

#include "actions.h"

void ActionPlatformBegin(ActionPlan* plan);
void ActionPlatformIndex(ActionPlan* plan, const FileRecord* first);
void ActionPlatformEnd(ActionPlan* plan);

// 1 when a move itself refuses to replace a file in the target, atomically,
// so that the check beforehand is needed in test mode only.
int32_t ActionPlatformMoveRefusesToReplace();

// Why the platform cannot act on this file exactly; null when it can.
const char* ActionPlatformRefusal(const ActionPlan* plan, const FileRecord* record);

// Carries the action out on the file at source (into target, for a move or
// a copy); null on success, else why it failed.
const char* ActionPlatformCarryOut(const ActionPlan* plan, const FileRecord* record, const char* source,
                                   const char* target);
