// What the POSIX file actions (os_files_posix.cpp), the run's record and the
// putting right of a stopped run (os_recovery_posix.cpp) and the listing of
// an opened folder (os_posix.cpp) share: the opened folder itself, the small
// results, the ending signals held, the renames that never replace.
// Internal to the OS layer.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "os.h"
#include "os_posix_calls.h"

// How a folder names the unnamed files made in it, learnt at its first copy.
enum class Naming : int8_t { kUntried, kByDescriptor, kThroughProc, kNamedOnly };

// The run's record in a source folder (PREFIX PID.run): the target folders
// of its moves, and the names too long for their private names, which the
// putting right of a stopped run needs. Made at its first line and removed
// when the folder is closed, unless a file was left under a private name.
struct PosixRunRecord {
    int file = -1;
    char name[NAME_MAX + 1] = {};
    std::vector<OsFileId> targets;  // whose lines it holds
    int left = 0;                   // files the run left under a private name
};

struct OsFolder {
    int descriptor;
    int openError;     // why it could not be opened for reading (then readable is false); 0 otherwise
    bool readable;     // else opened as a path only (a folder that may be written but not read)
    bool passesOnAcl;  // has a default ACL, which every file made in it inherits
    Naming naming;
    bool copiedInto;        // copies are waiting for OsFolderSync
    int syncThrough;        // a folder that may not be read is synced through a copy made in it; -1: none yet
    struct stat status;     // for its identity
    bool keepsOthersFiles;  // the sticky rule refuses this process the files of other users
    uint64_t mountId;       // 0 where the system does not tell it
    std::string path;       // as it was opened
    PosixRunRecord record;
};

// --- Results -----------------------------------------------------------------------

inline OsFileResult Done() { return {kOsFileDone, 0}; }
inline OsFileResult Outcome(OsFileOutcome outcome) { return {outcome, 0}; }
inline OsFileResult Failed(int error) { return {kOsFileFailed, error}; }
inline bool IsDone(const OsFileResult& result) { return result.outcome == kOsFileDone; }

// The system's reason for the call that just failed; a name that is taken is
// a result of its own.
inline OsFileResult Failure() { return errno == EEXIST ? Outcome(kOsFileTargetTaken) : Failed(errno); }
inline OsFileResult Checked(int status) { return status == 0 ? Done() : Failure(); }

inline bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

inline bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The process id, read once.
pid_t PosixProcessId();

// --- The ending signals ------------------------------------------------------------

// Keeps SIGINT, SIGTERM, SIGHUP and SIGPIPE waiting while it lives (holds
// nest): one that comes meanwhile ends the process, as it would have, once
// the last hold ends. Held by a flag that the process's own handler reads, so
// a hold makes no system call; a signal that has a handler of another's is
// blocked instead.
// Puts the handler of the ending signals in place, once: from then on a
// signal removes the temporary and the run's record before it ends the
// process. Every hold and every run's record calls it first.
void PosixHandleEndingSignals();

class PosixSignalsHeld {
  public:
    PosixSignalsHeld();
    ~PosixSignalsHeld();
    PosixSignalsHeld(const PosixSignalsHeld&) = delete;
    PosixSignalsHeld& operator=(const PosixSignalsHeld&) = delete;

  private:
    bool blocked_ = false;
    sigset_t saved_;
};

// --- Renames that never replace ----------------------------------------------------

// An empty file of mode 0000, made exclusively where a rename that must not
// replace renames over it: never anything but a reservation.
bool PosixIsReservation(const struct stat& status);

// Renames from into to and never replaces an entry there: RENAME_NOREPLACE,
// or where the file system refuses it a reservation of to and a rename over
// it. kOsFileTargetTaken when to is taken. The caller holds the ending
// signals.
OsFileResult PosixRenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to);

// Removes name from folder if it is still the entry whose status was.
void PosixRemoveIfStill(int folder, const char* name, const struct stat& was);

// --- Trust --------------------------------------------------------------------------

// Why what the file open on descriptor says is not to be acted on, as a plan
// is judged: empty for a regular file of the user the process runs as, or of
// root, that no one else may write (its group and other bits, its ACL); else
// the reason in words ("it belongs to user 65534", "group 4 may write to
// it"). Its status is read on the descriptor, so the file judged is the file
// read.
std::string PosixDistrust(int descriptor);

// --- Folders -------------------------------------------------------------------------

// A descriptor of its own for reading folder's entries from the start,
// never opened by path again; -1 with errno set (a folder opened as a path
// only: the error of its open).
int PosixListingDescriptor(const OsFolder* folder);

// --- The run's record ----------------------------------------------------------------

// Notes in source's record the target folder of a move, once per target:
// its identity and its path, which the next run needs to find a stopped
// move's copy.
OsFileResult PosixRecordTarget(OsFolder* source, const char* prefix, const OsFolder* target);

// Notes in folder's record the name of the file whose private name has the
// serial, where the name does not fit in it.
OsFileResult PosixRecordName(OsFolder* folder, const char* prefix, uint32_t serial, const char* name);

// Closes folder's record, and removes it unless a file was left under a
// private name that needs it.
void PosixRecordEnd(OsFolder* folder);

// A file is left under a private name in folder (its put-back was refused):
// the record stays for the run that puts it right.
void PosixRecordKeep(OsFolder* folder);

// The record a signal that ends the process removes with the temporary, once
// the action under way has ended (no file is then under a private name of
// this run's). One at a time, where the handler can reach it.
struct PosixRecordOnSignal {
    volatile sig_atomic_t exists;
    int folder;
    char name[NAME_MAX + 1];
};
extern PosixRecordOnSignal posixRecordOnSignal;
