// The apply of a plan (/APPLY): carries out what a dry run with /PLAN
// decided, and nothing else. The plan is read whole and checked first
// (plan_file.h); then its folders must be the ones planned, by identity.
// The apply's first lines name what it acts in: the plan, when its dry run
// began, and its source and target folders, absolute (PLAN, SOURCE and
// TARGET). Then each planned file, in the plan's order, gets the line the
// dry run printed for it, and a file the plan moves,
// copies or deletes is acted on, through the same checks as in every run,
// only while an entry of its name is listed with the identity, size and
// last write the plan holds. A file not in the plan is never touched and
// gets no line; standard error says how many there were.
#pragma once

#include <cstdint>

#include "winmain.h"

// Failures of planned files, one text each.
extern const char kFailureGone[];
extern const char kFailureChangedSincePlan[];

// 1 when every file the plan acts on was acted on (in test mode: would be);
// 0 when the source folder cannot be listed or a file got a FAILED line.
// Everything wrong with the plan or its folders stops the run first.
int32_t ApplyPlan(const RunSettings* settings);
