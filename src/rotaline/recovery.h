// What a stopped run left, put right before the source folder is listed. A
// run killed in the middle of an action (SIGKILL, a crash, a power failure)
// leaves each file it was deleting or moving under a private name that says
// what was under way; the next run, whatever its options, finishes each such
// move whose copy is whole in its target folder and puts every other file
// back under its name, one line each:
//
//   FINISH -> [name] the move that a stopped run began is finished: its copy is whole in the target folder
//   UNDONE -> [name] the delete (the move) that a stopped run began is undone: the file is back under its name
//   UNDONE -> [name] ... undone: another file has its name, so it is back as [name.rotaline-PID]
//   REMOVE -> [private name] the empty name that a stopped run reserved for [name]
//   REMOVE -> [private name] the copy that a stopped run was making
//   FAILED -> [private name] reason; it is left for a later run
//
// A record of a stopped run that another user could have written is left
// alone with one notice on standard error, and nothing it names elsewhere is
// acted on. A dry run prints the same lines and changes nothing; its listing then shows
// each file to be put back under the name it will have, as the real run will
// list it.
#pragma once

#include <cstdint>

struct ActionPlan;

// The names under which a dry run would put files back, by private name.
struct RecoveredNames;

// Puts right what stopped runs left in plan's source folder, once per run.
// 1 when nothing is left as it was (in test mode: would be), 0 after a FAILED
// line. In test mode plan->recoveredNames receives the names files would be
// put back under, for RecoveredNameOf (ActionPlanEnd frees them).
int32_t RecoverFolder(ActionPlan* plan);

// The name the file under privateName would be put back under; null when
// none.
const char* RecoveredNameOf(const RecoveredNames* names, const char* privateName);

void RecoveredNamesFree(RecoveredNames** names);
