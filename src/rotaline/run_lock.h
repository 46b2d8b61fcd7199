// One run per folder at a time. A run holds the lock of each folder it works
// in (the source, and the target of a move or a copy) from before it lists
// anything to its end: exclusive for a run that changes files, shared for a
// dry run, so that two runs (a cron job that overlaps the last one) never
// act in one folder at once, and a dry run never reports a run's work half
// done. Each folder is locked once, however it is named (a target that is the
// source, or a bind mount of it), and the folders in the order of their
// identities. A run that finds a lock held by another run stops before it
// lists anything, with nothing done. The locks are advisory: they keep out
// other runs of the tool, no other program.
#pragma once

#include <cstdint>

#include "quarnel/os/os.h"

struct ActionPlan;

inline constexpr int32_t kRunLockFolders = 2;  // the source and the target

struct RunLocks {
    int32_t count;
    OsHandle held[kRunLockFolders];
    int32_t sourceHeld;  // 1 when this run holds the source folder's lock: no other run is at work in it
    int32_t takenOver;   // 1 when a lock was taken over from a run that ended without giving it back
};

// Takes the locks of plan's folders (its identities as ActionPlanFolders gives
// them; a folder that is not there has none to take). Another run holding one
// stops the run with a fatal stop; a folder whose file system has no locks,
// or that cannot be opened to be locked, costs one notice on standard error,
// and the run goes on without that lock.
void RunLockTake(const ActionPlan* plan, RunLocks* locks);

void RunLockRelease(RunLocks* locks);  // harmless when nothing is held
