// The POSIX file actions of the platform seam (see os.h). Every call is
// relative to a folder opened once per scan and goes through the table of
// os_posix_calls.h, which tests replace to reach each fallback; only the
// signal handler calls the system directly.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "os.h"
#include "os_posix_calls.h"

namespace {

const OsPosixCalls& Sys() { return OsPosixCallsInUse(); }

OsFileResult Done() { return {kOsFileDone, 0}; }
OsFileResult Outcome(OsFileOutcome outcome) { return {outcome, 0}; }
OsFileResult Failed(int error) { return {kOsFileFailed, error}; }
bool IsDone(const OsFileResult& result) { return result.outcome == kOsFileDone; }

// The system's reason for the call that just failed; a name that is taken is
// a result of its own.
OsFileResult Failure() { return errno == EEXIST ? Outcome(kOsFileTargetTaken) : Failed(errno); }

OsFileResult Checked(int status) { return status == 0 ? Done() : Failure(); }

bool Unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool SameTime(const struct timespec& one, const struct timespec& other) {
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

}  // namespace

// --- Folders ----------------------------------------------------------------

// How a folder names the unnamed files made in it, learnt at its first copy.
enum class Naming : int8_t { kUntried, kByDescriptor, kThroughProc, kNamedOnly };

struct OsFolder {
    int descriptor;
    bool readable;     // else opened as a path only (a folder that may be written but not read)
    bool passesOnAcl;  // has a default ACL, which every file made in it inherits
    Naming naming;
    bool copiedInto;     // copies are waiting for OsFolderSync
    int syncThrough;     // a folder that may not be read is synced through a copy made in it; -1: none yet
    struct stat status;  // for its identity
    uint64_t mountId;    // 0 where the system does not tell it
};

OsFolder* OsFolderOpen(const char* path, OsFileResult* result) {
    const char* name = path[0] != '\0' ? path : ".";
    bool readable = true;
    int descriptor = Sys().openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (descriptor < 0 && errno == EACCES) {
        readable = false;
        descriptor = Sys().openat(AT_FDCWD, name, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    }
    if (descriptor < 0) {
        *result = Failed(errno);
        return nullptr;
    }
    auto* folder = new OsFolder{descriptor, readable, true, Naming::kUntried, false, -1, {}, 0};
    if (Sys().fstat(descriptor, &folder->status) != 0) {
        *result = Failed(errno);
        OsFolderClose(folder);
        return nullptr;
    }
    struct statx mount = {};
    if (Sys().statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) == 0 && (mount.stx_mask & STATX_MNT_ID) != 0) {
        folder->mountId = mount.stx_mnt_id;
    }
    // Where it cannot be told, a copy's inherited ACL is taken off all the same.
    folder->passesOnAcl = !readable || Sys().fgetxattr(descriptor, "system.posix_acl_default", nullptr, 0) > 0;
    *result = Done();
    return folder;
}

void OsFolderClose(OsFolder* folder) {
    if (folder == nullptr) return;
    Sys().close(folder->descriptor);
    if (folder->syncThrough >= 0) Sys().close(folder->syncThrough);
    delete folder;
}

int32_t OsFolderSame(const OsFolder* first, const OsFolder* second) {
    return SameFile(first->status, second->status) ? 1 : 0;
}

int32_t OsFolderId(const OsFolder* folder, OsFileId* id) {
    *id = {static_cast<uint64_t>(folder->status.st_dev), static_cast<uint64_t>(folder->status.st_ino)};
    return 1;
}

int32_t OsFolderSameMount(const OsFolder* first, const OsFolder* second) {
    if (first->status.st_dev != second->status.st_dev) return 0;
    return first->mountId == 0 || second->mountId == 0 || first->mountId == second->mountId ? 1 : 0;
}

int32_t OsFolderEachName(OsFolder* folder, void (*found)(void* context, const char* name), void* context) {
    const int listing = Sys().openat(folder->descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (listing < 0) return 0;
    DIR* names = Sys().fdopendir(listing);
    if (names == nullptr) {
        Sys().close(listing);
        return 0;
    }
    while (const dirent* entry = Sys().readdir(names)) found(context, entry->d_name);
    Sys().closedir(names);
    return 1;
}

OsFileResult OsFolderLookUp(const OsFolder* folder, const char* name) {
    struct stat there;
    if (Sys().fstatat(folder->descriptor, name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Done() : Failed(errno);
    }
    return Outcome(S_ISDIR(there.st_mode) ? kOsFileTargetFolder : kOsFileTargetTaken);
}

OsFileResult OsEntryKind(const OsFolder* folder, const char* name, int32_t followLink) {
    struct stat own;
    if (Sys().fstatat(folder->descriptor, name, &own, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
    if (S_ISDIR(own.st_mode)) return Outcome(kOsFileNotListed);
    if (followLink != 0 && S_ISLNK(own.st_mode) && Sys().fstatat(folder->descriptor, name, &own, 0) != 0) {
        return Failed(errno);
    }
    return S_ISREG(own.st_mode) || S_ISLNK(own.st_mode) ? Done() : Outcome(kOsFileNotRegular);
}

namespace {

// The entries' names made durable: the folder's own sync, or, for one that
// may not be read, its whole file system's through a file in it.
OsFileResult SyncEntries(const OsFolder* folder, int fileInIt) {
    if (folder->readable) return Checked(Sys().fsync(folder->descriptor));
    if (fileInIt >= 0) return Checked(Sys().syncfs(fileInIt));
    Sys().sync();
    return Done();
}

}  // namespace

OsFileResult OsFolderSync(OsFolder* folder) {
    if (!folder->copiedInto) return Done();
    folder->copiedInto = false;
    return Checked(Sys().syncfs(folder->readable ? folder->descriptor : folder->syncThrough));
}

// --- Temporary names --------------------------------------------------------

namespace {

// The one temporary name of the process at a time (actions run one after
// the other), kept where a signal handler can reach it.
struct Temporary {
    volatile sig_atomic_t exists;
    int folder;
    char name[NAME_MAX + 1];
};

Temporary temporary;

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void RemoveTemporaryAndEnd(int signal) {
    if (temporary.exists != 0) unlinkat(temporary.folder, temporary.name, 0);
    // The handler was reset on entry, so the signal, pending until the
    // handler returns, then ends the process as it would have.
    raise(signal);
}

// A signal that would end the process first removes the temporary; one the
// process ignores (nohup) or handles itself is left alone.
void RemoveTemporaryOnSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction removal = {};
    removal.sa_handler = RemoveTemporaryAndEnd;
    removal.sa_flags = SA_RESETHAND;
    sigemptyset(&removal.sa_mask);
    for (const int signal : kEndingSignals) sigaddset(&removal.sa_mask, signal);
    for (const int signal : kEndingSignals) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) sigaction(signal, &removal, nullptr);
    }
}

// Keeps the ending signals waiting while a temporary name is made and noted,
// so that no signal falls between the two.
class EndingSignalsHeld {
  public:
    EndingSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kEndingSignals) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &saved_);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  private:
    sigset_t saved_;
};

// Makes an entry under a temporary name of the caller's in folder: make
// (folder descriptor, name) creates it exclusively, 0 or -1 with errno
// (EEXIST: the name is taken, the next one is tried).
template <class Make>
OsFileResult ClaimTemporary(const OsFolder* folder, const char* prefix, Make make) {
    static unsigned serial = 0;
    RemoveTemporaryOnSignals();
    const EndingSignalsHeld held;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int length = std::snprintf(temporary.name, sizeof temporary.name, "%s%ld-%u.tmp", prefix,
                                         static_cast<long>(getpid()), serial++);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary.name) return Failed(ENAMETOOLONG);
        if (make(folder->descriptor, temporary.name) == 0) {
            temporary.folder = folder->descriptor;
            temporary.exists = 1;
            return Done();
        }
        if (errno != EEXIST) return Failed(errno);
    }
    return Failed(EEXIST);
}

// The temporary has its final name now.
void ForgetTemporary() { temporary.exists = 0; }

void RemoveTemporary() {
    Sys().unlinkat(temporary.folder, temporary.name, 0);
    temporary.exists = 0;
}

// --- Renames that never replace -------------------------------------------------

OsFileResult RenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
    if (Sys().renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return Done();
    if (!Unsupported(errno)) return Failure();
    // A hard link never replaces either; a link is linked itself, not followed.
    if (Sys().linkat(fromFolder, from, toFolder, to, 0) == 0) {
        if (Sys().unlinkat(fromFolder, from, 0) == 0) return Done();
        const int error = errno;
        Sys().unlinkat(toFolder, to, 0);
        return Failed(error);
    }
    if (!Unsupported(errno) && errno != EPERM && errno != EMLINK) return Failure();
    // Nor hard links: reserve the name exclusively, then rename over the
    // reservation, with no signal in between to leave the reservation behind.
    const EndingSignalsHeld held;
    const int reservation = Sys().openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (reservation < 0) return Failure();
    Sys().close(reservation);
    if (Sys().renameat(fromFolder, from, toFolder, to) == 0) return Done();
    const int error = errno;
    Sys().unlinkat(toFolder, to, 0);
    return Failed(error);
}

// --- The entry acted on -------------------------------------------------------

bool IsListed(const OsFileId& listed, const struct stat& status) {
    return listed.volume == static_cast<uint64_t>(status.st_dev) &&
           listed.index == static_cast<uint64_t>(status.st_ino);
}

// The status of the entry named in folder, when it is the file the listing
// gave. The listing gives files only: a folder now under that name is not one.
OsFileResult CheckListedAs(const OsFileAction& action, int folder, const char* name, struct stat* own) {
    if (Sys().fstatat(folder, name, own, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
    if (S_ISDIR(own->st_mode) || !IsListed(action.listed, *own)) return Outcome(kOsFileNotListed);
    return Done();
}

OsFileResult CheckListed(const OsFileAction& action, struct stat* own) {
    return CheckListedAs(action, action.source->descriptor, action.name, own);
}

// A move never replaces: any entry of the name in the target is in the way.
OsFileResult NameIsFree(const OsFileAction& action) {
    const OsFileResult found = OsFolderLookUp(action.target, action.name);
    return found.outcome == kOsFileTargetFolder ? Outcome(kOsFileTargetTaken) : found;
}

// The copy named in target goes again, as long as the name is still its own.
void TakeBack(const OsFileAction& action, const struct stat& copy) {
    struct stat named;
    if (Sys().fstatat(action.target->descriptor, action.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, copy)) {
        Sys().unlinkat(action.target->descriptor, action.name, 0);
    }
}

// The entry at fromName in fromFolder goes back under the action's name in
// its source folder, never replacing: or, where another entry has taken that
// name meanwhile, under NAME.rotaline-PID there; failing that it stays where
// it is. why, with keptAs the name it was left under in the source folder
// where that is not its own.
OsFileResult PutBack(const OsFileAction& action, int fromFolder, const char* fromName, OsFileResult why) {
    static char kept[NAME_MAX + 1];
    const int source = action.source->descriptor;
    if (IsDone(RenameNoReplace(fromFolder, fromName, source, action.name))) return why;
    const int length = std::snprintf(kept, sizeof kept, "%s.rotaline-%ld", action.name, static_cast<long>(getpid()));
    const bool fits = length > 0 && static_cast<std::size_t>(length) < sizeof kept;
    if (fits && IsDone(RenameNoReplace(fromFolder, fromName, source, kept))) {
        why.keptAs = kept;
    } else if (fromFolder == source) {
        std::snprintf(kept, sizeof kept, "%s", fromName);
        why.keptAs = kept;
    }
    return why;
}

// --- Out of reach -----------------------------------------------------------------

// An entry about to be removed, under a private name in its folder while it
// is checked: a writer that opens it by name meanwhile makes a new file, and
// a replaced entry cannot be removed in its place.
struct Away {
    bool renamed = false;          // false: the folder refused, and it is checked under its own name
    char name[NAME_MAX + 1] = {};  // the private name
};

const char* NameNow(const OsFileAction& action, const Away& away) { return away.renamed ? away.name : action.name; }

// Renames the entry to a private name in its folder, never replacing: where
// RENAME_NOREPLACE is refused, with a plain rename to a private name that no
// entry has. Where the folder refuses both, away stays unrenamed, and the
// entry is checked and removed by its own name, as a shell's check and rm
// would. Fails only when the entry is gone.
OsFileResult TakeAway(const OsFileAction& action, Away* away) {
    static unsigned serial = 0;
    const int folder = action.source->descriptor;
    const int length = std::snprintf(away->name, sizeof away->name, "%s%ld-%u.away", action.temporaryPrefix,
                                     static_cast<long>(getpid()), serial++);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof away->name) return Done();
    if (Sys().renameat2(folder, action.name, folder, away->name, RENAME_NOREPLACE) == 0) {
        away->renamed = true;
        return Done();
    }
    int error = errno;
    if (Unsupported(error)) {
        struct stat there;
        const bool unused = Sys().fstatat(folder, away->name, &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        if (unused && Sys().renameat(folder, action.name, folder, away->name) == 0) {
            away->renamed = true;
            return Done();
        }
        error = unused ? errno : EEXIST;
    }
    return error == ENOENT ? Failed(ENOENT) : Done();
}

// Judged under its private name, the entry removed; otherwise put back.
OsFileResult RemoveAway(const OsFileAction& action, const Away& away, OsFileResult judged) {
    const int folder = action.source->descriptor;
    if (IsDone(judged)) judged = Checked(Sys().unlinkat(folder, NameNow(action, away), 0));
    if (IsDone(judged) || !away.renamed) return judged;
    return PutBack(action, folder, away.name, judged);
}

// The entry under its name now is the file whose status was before, with the
// same size and last write. (A rename changes the change time, so that is
// compared only where the entry kept its own name.)
OsFileResult StillUnchanged(const OsFileAction& action, const Away& away, const struct stat& before) {
    struct stat now;
    if (Sys().fstatat(action.source->descriptor, NameNow(action, away), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return Failed(errno);
    }
    if (!SameFile(now, before)) return Outcome(kOsFileNotListed);
    const bool same = now.st_size == before.st_size && SameTime(now.st_mtim, before.st_mtim) &&
                      (away.renamed || SameTime(now.st_ctim, before.st_ctim));
    return same ? Done() : Outcome(kOsFileChanged);
}

// A write lease on a file, which the system grants only while no other
// descriptor has the file open, and breaks as soon as another opens it. The
// break's signal, SIGIO, whose default would end the process, is held while
// the lease lasts and then discarded.
class WriteLease {
  public:
    explicit WriteLease(int file) : file_(file) {
        sigemptyset(&io_);
        sigaddset(&io_, SIGIO);
        pthread_sigmask(SIG_BLOCK, &io_, &saved_);
        held_ = Sys().fcntl(file, F_SETLEASE, F_WRLCK) == 0;
        error_ = held_ ? 0 : errno;
    }
    ~WriteLease() {
        if (held_) Sys().fcntl(file_, F_SETLEASE, F_UNLCK);
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGIO) == 1 && sigismember(&saved_, SIGIO) == 0) {
            const struct timespec none = {0, 0};
            sigtimedwait(&io_, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    WriteLease(const WriteLease&) = delete;
    WriteLease& operator=(const WriteLease&) = delete;

    // Done while no other descriptor has had the file open since the lease,
    // as far as the system tells: refused for another open descriptor
    // (EAGAIN), or broken since, it is held open; a file system without
    // leases, or a file the user may not lease, tells nothing.
    OsFileResult Alone() const {
        if (!held_) return error_ == EAGAIN ? Outcome(kOsFileHeldOpen) : Done();
        return Sys().fcntl(file_, F_GETLEASE, 0) == F_WRLCK ? Done() : Outcome(kOsFileHeldOpen);
    }

  private:
    int file_;
    bool held_ = false;
    int error_ = 0;
    sigset_t io_;
    sigset_t saved_;
};

// A regular file open for reading, with its status at the open.
struct Source {
    int file = -1;
    struct stat status = {};
};

// Opens the entry (followLink: what a link points to) once its type says it
// is a regular file, and confirms that it opened that file. A fifo, socket
// or device is never opened.
OsFileResult OpenSource(const OsFileAction& action, const struct stat& own, bool followLink, Source* source) {
    const bool link = S_ISLNK(own.st_mode);
    if (link && !followLink) return Outcome(kOsFileNotRegular);
    struct stat seen = own;
    if (link && Sys().fstatat(action.source->descriptor, action.name, &seen, 0) != 0) return Failed(errno);
    if (!S_ISREG(seen.st_mode)) return Outcome(kOsFileNotRegular);
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW);
    source->file = Sys().openat(action.source->descriptor, action.name, flags, 0);
    if (source->file < 0) return errno == ELOOP && !link ? Outcome(kOsFileNotListed) : Failed(errno);
    if (Sys().fstat(source->file, &source->status) != 0) return Failed(errno);
    if (!S_ISREG(source->status.st_mode) || !SameFile(source->status, seen)) return Outcome(kOsFileNotListed);
    return Done();
}

void CloseSource(Source* source) {
    if (source->file >= 0) Sys().close(source->file);
    source->file = -1;
}

// The open source is as it was at its open: a file written to, cut or
// rewritten in place keeps its identity but not its size, its last-write
// time or its change time.
OsFileResult SourceUnchanged(const Source& source) {
    struct stat now;
    if (Sys().fstat(source.file, &now) != 0) return Failed(errno);
    const struct stat& was = source.status;
    const bool same = SameFile(now, was) && now.st_size == was.st_size && SameTime(now.st_mtim, was.st_mtim) &&
                      SameTime(now.st_ctim, was.st_ctim);
    return same ? Done() : Outcome(kOsFileChanged);
}

// --- Copies -------------------------------------------------------------------

// A copy in the making in the target folder: an unnamed file, or a file
// under the temporary name.
struct Copy {
    int file = -1;
    bool named = false;
};

bool NoUnnamedFiles(int error) { return Unsupported(error) || error == EISDIR; }

// Links the unnamed file under name: through its descriptor (which needs
// CAP_DAC_READ_SEARCH on older kernels) or through /proc. Where neither
// works, the folder is marked for named copies only.
int LinkUnnamed(OsFolder* folder, int file, const char* name) {
    if (folder->naming != Naming::kThroughProc) {
        if (Sys().linkat(file, "", folder->descriptor, name, AT_EMPTY_PATH) == 0) {
            folder->naming = Naming::kByDescriptor;
            return 0;
        }
        if (errno != ENOENT || folder->naming == Naming::kByDescriptor) return -1;
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
    if (Sys().linkat(AT_FDCWD, path, folder->descriptor, name, AT_SYMLINK_FOLLOW) == 0) {
        folder->naming = Naming::kThroughProc;
        return 0;
    }
    if (errno == ENOENT && folder->naming == Naming::kUntried) folder->naming = Naming::kNamedOnly;
    return -1;
}

OsFileResult CreateCopy(OsFolder* folder, const char* prefix, Copy* copy) {
    if (folder->naming != Naming::kNamedOnly) {
        copy->file = Sys().openat(folder->descriptor, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (copy->file >= 0) return Done();
        if (!NoUnnamedFiles(errno)) return Failed(errno);
        folder->naming = Naming::kNamedOnly;
    }
    const OsFileResult claimed = ClaimTemporary(folder, prefix, [copy](int descriptor, const char* name) {
        copy->file = Sys().openat(descriptor, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return copy->file >= 0 ? 0 : -1;
    });
    copy->named = IsDone(claimed);
    return claimed;
}

void DiscardCopy(Copy* copy) {
    if (copy->file >= 0) Sys().close(copy->file);
    copy->file = -1;
    if (copy->named) RemoveTemporary();
    copy->named = false;
}

// Renames over an entry of that name, which must be no folder.
OsFileResult RenameOver(int folder, const char* from, const char* to) {
    if (Sys().renameat(folder, from, folder, to) == 0) return Done();
    return errno == EISDIR ? Outcome(kOsFileTargetFolder) : Failure();
}

// Gives the copy its name in folder. replace: over an entry of that name
// (never a folder), else the name must be free.
OsFileResult NameCopy(OsFolder* folder, const char* prefix, Copy* copy, const char* name, bool replace) {
    if (copy->named) {
        const OsFileResult renamed =
            replace ? RenameOver(folder->descriptor, temporary.name, name)
                    : RenameNoReplace(folder->descriptor, temporary.name, folder->descriptor, name);
        if (!IsDone(renamed)) return renamed;
        ForgetTemporary();
        copy->named = false;
        return Done();
    }
    const OsFileResult linked = Checked(LinkUnnamed(folder, copy->file, name));
    if (linked.outcome != kOsFileTargetTaken || !replace) return linked;
    // Replacing: linked under the temporary name and renamed over at once.
    const int file = copy->file;
    const OsFileResult claimed = ClaimTemporary(folder, prefix, [folder, file](int, const char* temporaryName) {
        return LinkUnnamed(folder, file, temporaryName);
    });
    if (!IsDone(claimed)) return claimed;
    copy->named = true;
    return NameCopy(folder, prefix, copy, name, true);
}

// --- The bytes ------------------------------------------------------------------

bool KernelCannotCopy(int error) { return Unsupported(error) || error == EXDEV || error == EBADF; }

// One read of up to count bytes at offset and the writes of all of it; what
// was read, 0 at the end of the file, or -1 with errno.
ssize_t CopyThroughBuffer(int from, int to, off_t offset, std::size_t count) {
    char chunk[1 << 16];
    const ssize_t got = Sys().pread(from, chunk, std::min(count, sizeof chunk), offset);
    if (got <= 0) return got;
    for (ssize_t put = 0; put < got;) {
        const ssize_t written = Sys().pwrite(to, chunk + put, static_cast<std::size_t>(got - put), offset + put);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return -1;
        }
        put += written;
    }
    return got;
}

// Copies count bytes at offset, in the kernel where it can.
OsFileResult CopyRange(int from, int to, off_t offset, off_t count) {
    bool inKernel = true;
    while (count > 0) {
        ssize_t copied;
        if (inKernel) {
            off_t in = offset;
            off_t out = offset;
            copied = Sys().copy_file_range(from, &in, to, &out, static_cast<std::size_t>(count), 0);
            if (copied < 0 && KernelCannotCopy(errno)) {
                inKernel = false;
                continue;
            }
        } else {
            copied = CopyThroughBuffer(from, to, offset, static_cast<std::size_t>(count));
        }
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0) return Failed(errno);
        if (copied == 0) return Outcome(kOsFileChanged);  // it ended before its size: cut while it was copied
        offset += copied;
        count -= copied;
    }
    return Done();
}

// The next run of data at or after at, up to size; start is size when only
// a hole is left. A file system that cannot tell holes has data everywhere.
// No data left may also mean that the file ends sooner than size: it was cut
// while it was copied, and the rest is no hole.
OsFileResult NextData(int file, off_t at, off_t size, off_t* start, off_t* end) {
    *end = size;
    *start = Sys().lseek(file, at, SEEK_DATA);
    if (*start < 0 && errno == ENXIO) {
        const off_t ending = Sys().lseek(file, 0, SEEK_END);
        if (ending < 0) return Failed(errno);
        if (ending < size) return Outcome(kOsFileChanged);
        *start = size;
        return Done();
    }
    if (*start < 0) {
        if (!Unsupported(errno)) return Failed(errno);
        *start = at;
        return Done();
    }
    if (*start >= size) {
        *start = size;
        return Done();
    }
    *end = Sys().lseek(file, *start, SEEK_HOLE);
    if (*end < 0 || *end > size) *end = size;
    return Done();
}

// At most the size seen at the open, so that a copy always ends; a file with
// fewer blocks than its size has holes, which stay holes.
OsFileResult CopyData(const Source& source, int to) {
    const off_t size = source.status.st_size;
    const bool sparse = source.status.st_blocks * 512 < size;
    off_t written = 0;
    for (off_t at = 0; at < size;) {
        off_t start = at;
        off_t end = size;
        if (sparse) {
            if (const OsFileResult found = NextData(source.file, at, size, &start, &end); !IsDone(found)) return found;
            if (start >= size) break;
        }
        if (const OsFileResult copied = CopyRange(source.file, to, start, end - start); !IsDone(copied)) return copied;
        at = written = end;
    }
    return written < size ? Checked(Sys().ftruncate(to, size)) : Done();
}

// --- Attributes -------------------------------------------------------------------

const char kAclName[] = "system.posix_acl_access";

uint32_t LittleEndian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Without its ACL a file's group bits must grant no more than the ACL's own
// entry for the owning group did through its mask; what named users and
// groups were granted goes with the ACL. An ACL that cannot be read grants
// the group nothing.
mode_t NarrowedToAcl(mode_t mode, const std::vector<unsigned char>& acl) {
    constexpr uint32_t kAclVersion = 2, kGroupEntry = 0x04, kMaskEntry = 0x10;
    uint32_t group = 0;
    uint32_t mask = 07;
    if (acl.size() >= 4 && LittleEndian(acl.data(), 4) == kAclVersion) {
        for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
            const uint32_t tag = LittleEndian(&acl[at], 2);
            const uint32_t granted = LittleEndian(&acl[at + 2], 2) & 07;
            if (tag == kGroupEntry) group = granted;
            if (tag == kMaskEntry) mask = granted;
        }
    }
    return (mode & ~static_cast<mode_t>(S_IRWXG)) | static_cast<mode_t>((group & mask) << 3);
}

std::vector<char> AttributeNames(int file) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = Sys().flistxattr(file, nullptr, 0);
        if (size <= 0) return {};
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = Sys().flistxattr(file, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) return {};  // the list grew between the two calls: read it again
    }
}

bool AttributeValue(int file, const char* name, std::vector<unsigned char>* value) {
    for (;;) {
        const ssize_t size = Sys().fgetxattr(file, name, nullptr, 0);
        if (size < 0) return false;
        value->resize(static_cast<std::size_t>(size));
        const ssize_t got = Sys().fgetxattr(file, name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// Every extended attribute the copy can take, the ACL among them. Those it
// cannot take (security.* and trusted.* without the privilege, any on a file
// system that has none) are left out; a left-out ACL narrows the mode.
OsFileResult CopyExtendedAttributes(int from, int to, mode_t mode, bool folderPassesOnAcl) {
    const std::vector<char> names = AttributeNames(from);
    bool aclKept = false;
    bool aclLeftOut = false;
    std::vector<unsigned char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const char* name = &names[at];
        if (!AttributeValue(from, name, &value)) continue;
        const bool isAcl = std::strcmp(name, kAclName) == 0;
        if (Sys().fsetxattr(to, name, value.data(), value.size(), 0) == 0) {
            aclKept = aclKept || isAcl;
        } else if (isAcl) {
            aclLeftOut = true;
            mode = NarrowedToAcl(mode, value);
        }
    }
    // A copy without the source's ACL must not keep what the folder passed on.
    if (!aclKept && folderPassesOnAcl) Sys().fremovexattr(to, kAclName);
    return aclLeftOut ? Checked(Sys().fchmod(to, mode)) : Done();
}

// Owner and group where the process may give them (a member of the group
// may give it the group), the mode with set-id bits only for a kept owner,
// the extended attributes, and the times last, which nothing after changes.
OsFileResult KeepAttributes(const Source& source, const OsFolder* folder, int to) {
    const struct stat& status = source.status;
    const bool ownerKept = Sys().fchown(to, status.st_uid, status.st_gid) == 0;
    if (!ownerKept) Sys().fchown(to, static_cast<uid_t>(-1), status.st_gid);
    mode_t mode = status.st_mode & 07777;
    if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (Sys().fchmod(to, mode) != 0) return Failed(errno);
    const OsFileResult attributes = CopyExtendedAttributes(source.file, to, mode, folder->passesOnAcl);
    if (!IsDone(attributes)) return attributes;
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    return Checked(Sys().futimens(to, times));
}

// The source's bytes and attributes in a new file in folder; on failure
// nothing of it is left.
OsFileResult WriteCopy(OsFolder* folder, const char* prefix, const Source& source, Copy* copy) {
    OsFileResult result = CreateCopy(folder, prefix, copy);
    if (IsDone(result)) result = CopyData(source, copy->file);
    if (IsDone(result)) result = KeepAttributes(source, folder, copy->file);
    if (!IsDone(result)) DiscardCopy(copy);
    return result;
}

// Writes the copy, lets ready(copy's descriptor) see to it, and names it. An
// unnamed copy that turns out not to be nameable in this folder is made
// again under a temporary name. On failure nothing of it is left.
template <class Ready>
OsFileResult MakeCopy(OsFolder* folder, const char* prefix, const Source& source, const char* name, bool replace,
                      Ready ready, Copy* copy) {
    for (;;) {
        OsFileResult result = WriteCopy(folder, prefix, source, copy);
        if (!IsDone(result)) return result;
        const bool unnamed = !copy->named;
        result = ready(copy->file);
        if (IsDone(result)) result = NameCopy(folder, prefix, copy, name, replace);
        if (IsDone(result)) return result;
        DiscardCopy(copy);
        if (!unnamed || folder->naming != Naming::kNamedOnly) return result;
    }
}

// The copy waits for OsFolderSync; a folder that may not be read is synced
// through a file made in it.
void NoteCopy(OsFolder* folder, int file) {
    folder->copiedInto = true;
    if (!folder->readable && folder->syncThrough < 0) folder->syncThrough = Sys().fcntl(file, F_DUPFD_CLOEXEC, 0);
}

// --- Moves across file systems ---------------------------------------------------

// The source of a move, copied and its copy named and durable, goes: taken
// out of reach, found to be the file that was copied, unchanged and open
// nowhere else, and removed. Otherwise it is put back.
OsFileResult RemoveSource(const OsFileAction& action, const Source& source) {
    OsFileResult result = SourceUnchanged(source);
    Away away;
    if (IsDone(result)) result = TakeAway(action, &away);
    if (!IsDone(result)) return result;
    // The lease comes before the last look at the file: once it is held, no
    // descriptor but ours has the file open and none can open it without
    // breaking it, so what the look sees is all the file will hold. (A writer
    // that found it by its name an instant before the rename, and opens it
    // only after the lease is checked, is the one no check here can see.)
    const WriteLease lease(source.file);
    result = lease.Alone();
    if (IsDone(result)) result = StillUnchanged(action, away, source.status);
    if (IsDone(result)) result = lease.Alone();
    return RemoveAway(action, away, result);
}

// Copy, sync, name, sync the name, and only then remove the source, if it is
// still the file that was copied: no source goes before its copy is durable.
// From the copy's name on, the ending signals wait: the run ends with the
// move done or undone, never with the source under its private name.
OsFileResult MoveFileAcross(const OsFileAction& action, const Source& source) {
    Copy copy;
    OsFileResult result = MakeCopy(
        action.target, action.temporaryPrefix, source, action.name, false,
        [&source](int file) {
            const OsFileResult synced = Checked(Sys().fsync(file));
            return IsDone(synced) ? SourceUnchanged(source) : synced;
        },
        &copy);
    if (!IsDone(result)) return result;
    const EndingSignalsHeld held;
    result = SyncEntries(action.target, copy.file);
    if (IsDone(result)) result = RemoveSource(action, source);
    struct stat made;
    if (!IsDone(result) && Sys().fstat(copy.file, &made) == 0) TakeBack(action, made);
    DiscardCopy(&copy);
    return result;
}

// A link is copied as a link, with its owner where that may be given and its
// times; then placed and the source removed as a file is.
OsFileResult MoveLinkAcross(const OsFileAction& action, const struct stat& own) {
    std::string pointsTo(PATH_MAX, '\0');
    const ssize_t length = Sys().readlinkat(action.source->descriptor, action.name, pointsTo.data(), pointsTo.size());
    if (length < 0) return Failed(errno);
    if (static_cast<std::size_t>(length) >= pointsTo.size()) return Failed(ENAMETOOLONG);
    pointsTo.resize(static_cast<std::size_t>(length));
    const OsFileResult claimed = ClaimTemporary(
        action.target, action.temporaryPrefix,
        [&pointsTo](int folder, const char* name) { return Sys().symlinkat(pointsTo.c_str(), folder, name); });
    if (!IsDone(claimed)) return claimed;
    const int folder = action.target->descriptor;
    const struct timespec times[2] = {own.st_atim, own.st_mtim};
    Sys().fchownat(folder, temporary.name, own.st_uid, own.st_gid, AT_SYMLINK_NOFOLLOW);
    Sys().utimensat(folder, temporary.name, times, AT_SYMLINK_NOFOLLOW);
    struct stat made;
    OsFileResult result =
        Sys().fstatat(folder, temporary.name, &made, AT_SYMLINK_NOFOLLOW) == 0 ? Done() : Failed(errno);
    if (IsDone(result)) result = RenameNoReplace(folder, temporary.name, folder, action.name);
    if (!IsDone(result)) {
        RemoveTemporary();
        return result;
    }
    ForgetTemporary();
    const EndingSignalsHeld held;
    result = SyncEntries(action.target, -1);
    Away away;
    if (IsDone(result)) result = TakeAway(action, &away);
    if (IsDone(result)) result = RemoveAway(action, away, StillUnchanged(action, away, own));
    if (!IsDone(result)) TakeBack(action, made);
    return result;
}

// A taken name is refused before anything is copied; a fifo, socket or
// device cannot be renamed across, and is never opened.
OsFileResult MoveAcross(const OsFileAction& action, const struct stat& own) {
    if (!S_ISREG(own.st_mode) && !S_ISLNK(own.st_mode)) return Outcome(kOsFileNotRegular);
    if (const OsFileResult free = NameIsFree(action); !IsDone(free)) return free;
    if (S_ISLNK(own.st_mode)) return MoveLinkAcross(action, own);
    Source source;
    OsFileResult result = OpenSource(action, own, false, &source);
    if (IsDone(result)) result = MoveFileAcross(action, source);
    CloseSource(&source);
    return result;
}

// What a rename within one file system moved is the listed entry: anything
// else that took the name just before goes back.
OsFileResult MovedIsListed(const OsFileAction& action) {
    struct stat moved;
    const int target = action.target->descriptor;
    if (IsDone(CheckListedAs(action, target, action.name, &moved))) return Done();
    return PutBack(action, target, action.name, Outcome(kOsFileNotListed));
}

}  // namespace

// --- The actions ------------------------------------------------------------------

OsFileResult OsMoveFile(const OsFileAction* action) {
    struct stat own;
    if (const OsFileResult listed = CheckListed(*action, &own); !IsDone(listed)) return listed;
    {
        const EndingSignalsHeld held;
        const OsFileResult renamed =
            RenameNoReplace(action->source->descriptor, action->name, action->target->descriptor, action->name);
        if (IsDone(renamed)) return MovedIsListed(*action);
        if (renamed.outcome != kOsFileFailed || renamed.detail != EXDEV) return renamed;
    }
    return MoveAcross(*action, own);
}

OsFileResult OsCopyFile(const OsFileAction* action) {
    struct stat own;
    if (const OsFileResult listed = CheckListed(*action, &own); !IsDone(listed)) return listed;
    if (const OsFileResult there = OsFolderLookUp(action->target, action->name); there.outcome == kOsFileTargetFolder) {
        return there;
    }
    Source source;
    OsFileResult result = OpenSource(*action, own, true, &source);
    Copy copy;
    // Named only if the source is still as it was at the open; durable with
    // the run's other copies (OsFolderSync).
    const auto ready = [&source](int) { return SourceUnchanged(source); };
    if (IsDone(result))
        result = MakeCopy(action->target, action->temporaryPrefix, source, action->name, true, ready, &copy);
    if (IsDone(result)) NoteCopy(action->target, copy.file);
    DiscardCopy(&copy);
    CloseSource(&source);
    return result;
}

OsFileResult OsDeleteFile(const OsFileAction* action) {
    struct stat own;
    if (const OsFileResult listed = CheckListed(*action, &own); !IsDone(listed)) return listed;
    const EndingSignalsHeld held;
    Away away;
    OsFileResult result = TakeAway(*action, &away);
    if (!IsDone(result)) return result;
    struct stat now;
    return RemoveAway(*action, away, CheckListedAs(*action, action->source->descriptor, NameNow(*action, away), &now));
}
