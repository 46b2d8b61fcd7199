// The POSIX file actions of the platform seam (see os.h). Every call is
// relative to a folder opened once per scan and goes through the table of
// os_posix_calls.h, which tests replace to reach each fallback; only the
// signal handler calls the system directly.
#include "os_files_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "os.h"
#include "os_posix_calls.h"

namespace {

const OsPosixCalls& Sys() { return OsPosixCallsInUse(); }

bool SameTime(const struct timespec& one, const struct timespec& other) {
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

}  // namespace

pid_t PosixProcessId() {
    static const pid_t id = getpid();
    return id;
}

// --- Folders ----------------------------------------------------------------

OsFolder* OsFolderOpen(const char* path, OsFileResult* result) {
    const char* name = path[0] != '\0' ? path : ".";
    int openError = 0;
    int descriptor = Sys().openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (descriptor < 0 && errno == EACCES) {
        openError = errno;
        descriptor = Sys().openat(AT_FDCWD, name, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    }
    if (descriptor < 0) {
        *result = Failed(errno);
        return nullptr;
    }
    auto* folder =
        new OsFolder{descriptor, openError, openError == 0, true, Naming::kUntried, false, -1, {}, false, 0, name, {}};
    if (Sys().fstat(descriptor, &folder->status) != 0) {
        *result = Failed(errno);
        OsFolderClose(folder);
        return nullptr;
    }
    const uid_t user = geteuid();
    folder->keepsOthersFiles = (folder->status.st_mode & S_ISVTX) != 0 && user != 0 && user != folder->status.st_uid;
    struct statx mount = {};
    if (Sys().statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) == 0 && (mount.stx_mask & STATX_MNT_ID) != 0) {
        folder->mountId = mount.stx_mnt_id;
    }
    // Where it cannot be told, a copy's inherited ACL is taken off all the same.
    folder->passesOnAcl = !folder->readable || Sys().fgetxattr(descriptor, "system.posix_acl_default", nullptr, 0) > 0;
    *result = Done();
    return folder;
}

void OsFolderClose(OsFolder* folder) {
    if (folder == nullptr) return;
    PosixRecordEnd(folder);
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

// The folder opened again through its own handle ("."), which needs search
// permission; a folder that may be read but not searched is listed through
// a duplicate, which shares the folder's offset (which nothing else reads):
// it is set back to the start before the listing begins.
int PosixListingDescriptor(const OsFolder* folder) {
    if (!folder->readable) {
        errno = folder->openError;
        return -1;
    }
    const int opened = Sys().openat(folder->descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (opened >= 0 || errno != EACCES) return opened;
    const int listing = Sys().fcntl(folder->descriptor, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return -1;
    if (Sys().lseek(listing, 0, SEEK_SET) < 0) {
        const int error = errno;
        Sys().close(listing);
        errno = error;
        return -1;
    }
    return listing;
}

int32_t OsFolderEachName(OsFolder* folder, void (*found)(void* context, const char* name), void* context) {
    const int listing = PosixListingDescriptor(folder);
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

// --- What a dry run asks ----------------------------------------------------------

OsFileResult OsEntryMayCopy(const OsFolder* folder, const char* name, OsLinkRule links) {
    struct stat own;
    if (Sys().fstatat(folder->descriptor, name, &own, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
    if (S_ISDIR(own.st_mode)) return Outcome(kOsFileNotListed);
    const bool link = S_ISLNK(own.st_mode);
    if (link && links == kOsLinkRefused) return Outcome(kOsFileNotRegular);
    if (link && links == kOsLinkAsItIs) return Done();
    if (link && Sys().fstatat(folder->descriptor, name, &own, 0) != 0) return Failed(errno);
    if (!S_ISREG(own.st_mode)) return Outcome(kOsFileNotRegular);
    return Sys().faccessat(folder->descriptor, name, R_OK, AT_EACCESS) == 0 ? Done() : Failed(errno);
}

int32_t OsEntryFirstBytes(const OsFolder* folder, const char* name, int32_t followLink, uint8_t* bytes, int32_t count,
                          int32_t* got) {
    *got = 0;
    struct stat own;
    if (Sys().fstatat(folder->descriptor, name, &own, followLink != 0 ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (!S_ISREG(own.st_mode)) return 1;
    // Opened without waiting, and judged again on the descriptor: a fifo put
    // in its place meanwhile is never read.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOATIME | (followLink != 0 ? 0 : O_NOFOLLOW);
    int file = Sys().openat(folder->descriptor, name, flags, 0);
    if (file < 0 && errno == EPERM) file = Sys().openat(folder->descriptor, name, flags & ~O_NOATIME, 0);
    if (file < 0) return 0;
    struct stat opened;
    ssize_t n = 0;
    if (Sys().fstat(file, &opened) == 0 && S_ISREG(opened.st_mode))
        n = Sys().pread(file, bytes, static_cast<std::size_t>(count), 0);
    Sys().close(file);
    if (n < 0) return 0;
    *got = static_cast<int32_t>(n);
    return 1;
}

// A status that cannot be read tells nothing: the actions will find out.
OsFileResult OsFolderReadOnly(const OsFolder* folder) {
    struct statvfs status;
    if (Sys().fstatvfs(folder->descriptor, &status) != 0) return Done();
    return (status.f_flag & ST_RDONLY) != 0 ? Failed(EROFS) : Done();
}

OsFileResult OsFolderMayWrite(const OsFolder* folder) {
    return Sys().faccessat(folder->descriptor, ".", W_OK | X_OK, AT_EACCESS) == 0 ? Done() : Failed(errno);
}

int32_t OsFolderKeepsOthersFiles(const OsFolder* folder) { return folder->keepsOthersFiles ? 1 : 0; }

OsFileResult OsEntryMayLeave(const OsFolder* folder, const char* name) {
    if (!folder->keepsOthersFiles) return Done();
    struct stat own;
    if (Sys().fstatat(folder->descriptor, name, &own, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
    return own.st_uid == geteuid() ? Done() : Failed(EPERM);
}

int32_t OsFolderRoom(const OsFolder* folder, uint64_t* bytes, uint64_t* blockSize) {
    struct statvfs status;
    if (Sys().fstatvfs(folder->descriptor, &status) != 0) return 0;
    const uint64_t blocks = geteuid() == 0 ? status.f_bfree : status.f_bavail;
    *blockSize = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
    *bytes = blocks * *blockSize;
    return 1;
}

namespace {

struct FileSystemName {
    uint32_t magic;
    const char* name;
};

// The file systems a log folder is found on, by the magic number statfs gives.
constexpr FileSystemName kFileSystems[] = {
    {0xEF53, "ext4"},     {0x58465342, "xfs"},      {0x9123683E, "btrfs"},  {0x01021994, "tmpfs"}, {0x6969, "nfs"},
    {0x65735546, "fuse"}, {0x794C7630, "overlay"},  {0xFF534D42, "cifs"},   {0xFE534D42, "smb2"},  {0x2FC12FC1, "zfs"},
    {0xF2F52010, "f2fs"}, {0x4D44, "vfat"},         {0x2011BAB0, "exfat"},  {0x7366746E, "ntfs3"}, {0x01021997, "9p"},
    {0x00C36400, "ceph"}, {0x73717368, "squashfs"}, {0x28CD3D45, "cramfs"}, {0x9660, "iso9660"},
};

}  // namespace

int32_t OsFolderFileSystem(const OsFolder* folder, char* buffer, int32_t capacity) {
    if (capacity < 1) return 1;
    struct statfs status;
    const auto room = static_cast<std::size_t>(capacity);
    if (Sys().fstatfs(folder->descriptor, &status) != 0) {
        std::snprintf(buffer, room, "%s", "unknown");
        return 1;
    }
    const auto magic = static_cast<uint32_t>(status.f_type);
    for (const FileSystemName& known : kFileSystems) {
        if (known.magic == magic) {
            std::snprintf(buffer, room, "%s", known.name);
            return 1;
        }
    }
    std::snprintf(buffer, room, "type 0x%" PRIx32, magic);
    return 1;
}

// --- One run per folder -------------------------------------------------------------

OsLockResult OsFolderLock(const char* path, const OsFileId* id, int32_t exclusive) {
    const int folder = Sys().openat(AT_FDCWD, path[0] != '\0' ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder < 0) return {kOsLockFailed, errno, 0};
    struct stat status;
    OsLockResult result = {kOsLockHeld, 0, folder};
    if (Sys().fstat(folder, &status) != 0) {
        result = {kOsLockFailed, errno, 0};
    } else if (static_cast<uint64_t>(status.st_dev) != id->volume ||
               static_cast<uint64_t>(status.st_ino) != id->index) {
        result = {kOsLockReplaced, 0, 0};
    } else if (Sys().flock(folder, (exclusive != 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            result = {kOsLockBusy, 0, 0};
        } else if (error == EOPNOTSUPP || error == ENOLCK || error == EINVAL || error == ENOSYS) {
            result = {kOsLockUnsupported, error, 0};
        } else {
            result = {kOsLockFailed, error, 0};
        }
    }
    if (result.lock == 0) Sys().close(folder);
    return result;
}

void OsFolderUnlock(OsHandle lock) {
    if (lock != 0) Sys().close(static_cast<int>(lock));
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

// --- The ending signals and the temporary name ------------------------------------

namespace {

// The one temporary name of the process at a time (actions run one after
// the other), kept where a signal handler can reach it.
struct Temporary {
    volatile sig_atomic_t exists;
    int folder;
    char name[NAME_MAX + 1];
};

Temporary temporary;

}  // namespace

PosixRecordOnSignal posixRecordOnSignal;

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What the handler reads: the holds in force, and a signal that came during
// one. Only the thread of the actions writes them.
struct Ending {
    volatile sig_atomic_t holds;
    volatile sig_atomic_t waiting;
    bool installed;
    bool blocks;  // an ending signal has a handler of another's, which no flag of ours can hold
};

Ending ending;

// Removes the temporary and the run's record and ends the process as the
// signal would have: the default action back in place, the signal raised
// again (in the handler it is blocked until the handler returns). Safe in a
// signal handler.
void EndBy(int signal) {
    if (temporary.exists != 0) unlinkat(temporary.folder, temporary.name, 0);
    if (posixRecordOnSignal.exists != 0) unlinkat(posixRecordOnSignal.folder, posixRecordOnSignal.name, 0);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void OnEndingSignal(int signal) {
    if (ending.holds > 0) {
        ending.waiting = signal;
        return;
    }
    EndBy(signal);
}

// A signal that would end the process is handled here, once: it waits while
// held and removes the temporary before it ends the process. One the process
// ignores (nohup) is left alone; one with a handler of another's is blocked
// while held.
void HandleEndingSignals() { PosixHandleEndingSignals(); }

}  // namespace

void PosixHandleEndingSignals() {
    if (ending.installed) return;
    ending.installed = true;
    struct sigaction handled = {};
    handled.sa_handler = OnEndingSignal;
    handled.sa_flags = SA_RESTART;
    sigemptyset(&handled.sa_mask);
    for (const int signal : kEndingSignals) sigaddset(&handled.sa_mask, signal);
    for (const int signal : kEndingSignals) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        const bool byDefault = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
        const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
        if (byDefault) {
            sigaction(signal, &handled, nullptr);
        } else if (!ignored) {
            ending.blocks = true;
        }
    }
}

PosixSignalsHeld::PosixSignalsHeld() {
    HandleEndingSignals();
    if (ending.blocks) {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kEndingSignals) sigaddset(&held, signal);
        blocked_ = pthread_sigmask(SIG_BLOCK, &held, &saved_) == 0;
    }
    ending.holds = ending.holds + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

PosixSignalsHeld::~PosixSignalsHeld() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ending.holds = ending.holds - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (blocked_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    if (ending.holds == 0 && ending.waiting != 0) EndBy(ending.waiting);
}

namespace {

// Makes an entry under a temporary private name in folder: make (folder
// descriptor, name) creates it exclusively, 0 or -1 with errno (EEXIST: the
// name is taken, the next one is tried). The signals wait while the name is
// made and noted, so that no signal falls between the two.
template <class Make>
OsFileResult ClaimTemporary(const OsFolder* folder, const char* prefix, Make make) {
    static uint32_t serial = 0;
    const PosixSignalsHeld held;
    OsPrivateName fields = {kOsPrivateTemporary, static_cast<uint32_t>(PosixProcessId()), 0, 0, 0, nullptr};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fields.serial = serial++;
        int32_t withName = 0;
        if (!OsPrivateNameFormat(prefix, &fields, temporary.name, sizeof temporary.name, &withName)) {
            return Failed(ENAMETOOLONG);
        }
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

}  // namespace

// --- Renames that never replace -------------------------------------------------

bool PosixIsReservation(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_size == 0 && (status.st_mode & 07777) == 0 && status.st_nlink == 1;
}

void PosixRemoveIfStill(int folder, const char* name, const struct stat& was) {
    struct stat now;
    if (Sys().fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, was)) {
        Sys().unlinkat(folder, name, 0);
    }
}

namespace {

// An empty file of mode 0000 under name, made exclusively (a name taken
// fails with kOsFileTargetTaken), its status into reserved.
OsFileResult Reserve(int folder, const char* name, struct stat* reserved) {
    const int file = Sys().openat(folder, name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    if (file < 0) return Failure();
    const OsFileResult read = Sys().fstat(file, reserved) == 0 ? Done() : Failed(errno);
    Sys().close(file);
    if (!IsDone(read)) Sys().unlinkat(folder, name, 0);
    return read;
}

}  // namespace

OsFileResult PosixRenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
    if (Sys().renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return Done();
    if (!Unsupported(errno)) return Failure();
    struct stat reserved;
    const OsFileResult made = Reserve(toFolder, to, &reserved);
    if (!IsDone(made)) return made;
    if (Sys().renameat(fromFolder, from, toFolder, to) == 0) return Done();
    const int error = errno;
    PosixRemoveIfStill(toFolder, to, reserved);
    return Failed(error);
}

namespace {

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
// The name the action gives its file in the target.
const char* TargetName(const OsFileAction& action) {
    return action.writtenName != nullptr ? action.writtenName : action.name;
}

OsFileResult NameIsFree(const OsFileAction& action) {
    const OsFileResult found = OsFolderLookUp(action.target, TargetName(action));
    return found.outcome == kOsFileTargetFolder ? Outcome(kOsFileTargetTaken) : found;
}

// The copy named in target goes again, as long as the name is still its own.
void TakeBack(const OsFileAction& action, const struct stat& copy) {
    PosixRemoveIfStill(action.target->descriptor, action.name, copy);
}

// The entry at fromName in fromFolder goes back under the action's name in
// its source folder, never replacing: or, where another entry has taken that
// name meanwhile, under NAME.rotaline-PID there, or failing that it stays
// where it is; keptAs is then the name it was left under in the source
// folder. A put-back the system refuses leaves it where it is too (in the
// source folder under its private name, which the next run puts right); one
// that finds it gone leaves nothing to say. why, with keptAs.
OsFileResult PutBack(const OsFileAction& action, int fromFolder, const char* fromName, OsFileResult why) {
    static char kept[NAME_MAX + 1];
    const PosixSignalsHeld held;
    const int source = action.source->descriptor;
    const OsFileResult back = PosixRenameNoReplace(fromFolder, fromName, source, action.name);
    if (back.outcome != kOsFileTargetTaken) {
        if (!IsDone(back) && back.detail != ENOENT && fromFolder == source) PosixRecordKeep(action.source);
        return why;
    }
    const int length =
        std::snprintf(kept, sizeof kept, "%s.rotaline-%ld", action.name, static_cast<long>(PosixProcessId()));
    const bool fits = length > 0 && static_cast<std::size_t>(length) < sizeof kept;
    if (fits && IsDone(PosixRenameNoReplace(fromFolder, fromName, source, kept))) {
        why.keptAs = kept;
    } else if (fromFolder == source) {
        std::snprintf(kept, sizeof kept, "%s", fromName);
        why.keptAs = kept;
        PosixRecordKeep(action.source);
    }
    return why;
}

// --- Out of reach -----------------------------------------------------------------

// An entry about to be removed or moved, under a private name in its folder
// while it is checked: a writer that opens it by name meanwhile makes a new
// file, and a replaced entry cannot be removed in its place.
struct Away {
    char name[NAME_MAX + 1] = {};
};

// What the private name of the action's entry records: what is under way,
// the entry's own index, for a move the index its copy has in the target (a
// move within one file system: its own).
OsPrivateName RecordOf(OsPrivateKind kind, const OsFileAction& action, uint64_t copyIndex) {
    return {kind, static_cast<uint32_t>(PosixProcessId()), 0, action.listed.index, copyIndex, action.name};
}

// Renames the entry to a private name in its folder that holds record,
// never replacing: a private name taken (by a stale one of a process whose
// id this one has now) takes the next serial. A name too long for it goes in
// the folder's record first. Fails as the rename fails (ENOENT: the entry is
// gone).
OsFileResult TakeAway(const OsFileAction& action, OsPrivateName record, Away* away) {
    static uint32_t serial = 0;
    OsFolder* folder = action.source;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        record.serial = serial++;
        int32_t withName = 0;
        if (!OsPrivateNameFormat(action.temporaryPrefix, &record, away->name, sizeof away->name, &withName)) {
            return Failed(ENAMETOOLONG);
        }
        if (withName == 0) {
            const OsFileResult noted = PosixRecordName(folder, action.temporaryPrefix, record.serial, action.name);
            if (!IsDone(noted)) return noted;
        }
        const OsFileResult renamed =
            PosixRenameNoReplace(folder->descriptor, action.name, folder->descriptor, away->name);
        if (renamed.outcome != kOsFileTargetTaken) return renamed;
    }
    return Failed(EEXIST);
}

// Judged under its private name, the entry removed; otherwise put back.
OsFileResult RemoveAway(const OsFileAction& action, const Away& away, OsFileResult judged) {
    const int folder = action.source->descriptor;
    if (IsDone(judged)) judged = Checked(Sys().unlinkat(folder, away.name, 0));
    if (IsDone(judged)) return judged;
    return PutBack(action, folder, away.name, judged);
}

// The entry under its private name is the file whose status was before,
// with the same size and last write. (The rename changed its change time.)
OsFileResult StillUnchanged(const OsFileAction& action, const Away& away, const struct stat& before) {
    struct stat now;
    if (Sys().fstatat(action.source->descriptor, away.name, &now, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
    if (!SameFile(now, before)) return Outcome(kOsFileNotListed);
    const bool same = now.st_size == before.st_size && SameTime(now.st_mtim, before.st_mtim);
    return same ? Done() : Outcome(kOsFileChanged);
}

// A file system that grants read leases only as the server delegates them:
// a refusal there says nothing about a writer.
constexpr uint32_t kNfsMagic = 0x6969;

// A read lease on a file's read-only descriptor, which the system grants
// only while no descriptor has the file open for writing, and breaks as soon
// as one is opened so: readers do not matter. The break's signal, SIGIO,
// whose default would end the process, is held while the lease lasts and
// then discarded.
class ReadLease {
  public:
    explicit ReadLease(int file) : file_(file) {
        sigemptyset(&io_);
        sigaddset(&io_, SIGIO);
        pthread_sigmask(SIG_BLOCK, &io_, &saved_);
        held_ = Sys().fcntl(file, F_SETLEASE, F_RDLCK) == 0;
        error_ = held_ ? 0 : errno;
    }
    ~ReadLease() {
        if (held_) Sys().fcntl(file_, F_SETLEASE, F_UNLCK);
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGIO) == 1 && sigismember(&saved_, SIGIO) == 0) {
            const struct timespec none = {0, 0};
            sigtimedwait(&io_, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    // Why the lease was refused: a descriptor open for writing (EAGAIN), so
    // the file is held open; on NFS nothing can be told (kOsFileUnleased,
    // with the file system's magic number). A file system without leases, or
    // a file the user may not lease, tells nothing: Done.
    OsFileResult Refusal() const {
        if (held_ || error_ != EAGAIN) return Done();
        struct statfs status;
        if (Sys().fstatfs(file_, &status) == 0 && static_cast<uint32_t>(status.f_type) == kNfsMagic) {
            return {kOsFileUnleased, static_cast<int32_t>(kNfsMagic)};
        }
        return Outcome(kOsFileHeldOpen);
    }

    // Done while no writer has opened the file since the lease was granted,
    // which breaks it; Done too where none was held (see Refusal).
    OsFileResult Alone() const {
        if (!held_) return Done();
        return Sys().fcntl(file_, F_GETLEASE, 0) == F_RDLCK ? Done() : Outcome(kOsFileHeldOpen);
    }

    // The lease's error where none could be had at all, so that writers go
    // unseen; 0 otherwise.
    int32_t Unwatched() const { return held_ || error_ == EAGAIN ? 0 : error_; }

  private:
    int file_;
    bool held_ = false;
    int error_ = 0;
    sigset_t io_;
    sigset_t saved_;
};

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
        copy->file = Sys().openat(folder->descriptor, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (copy->file >= 0) return Done();
        if (!NoUnnamedFiles(errno)) return Failed(errno);
        folder->naming = Naming::kNamedOnly;
    }
    const OsFileResult claimed = ClaimTemporary(folder, prefix, [copy](int descriptor, const char* name) {
        copy->file = Sys().openat(descriptor, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

// Links the unnamed copy under a temporary name, which it then has.
OsFileResult NameTemporarily(OsFolder* folder, const char* prefix, Copy* copy) {
    const int file = copy->file;
    const OsFileResult claimed = ClaimTemporary(folder, prefix, [folder, file](int, const char* temporaryName) {
        return LinkUnnamed(folder, file, temporaryName);
    });
    copy->named = IsDone(claimed);
    return claimed;
}

// Gives the copy its name in folder. replace: over an entry of that name
// (never a folder), else the name must be free.
OsFileResult NameCopy(OsFolder* folder, const char* prefix, Copy* copy, const char* name, bool replace) {
    if (copy->named) {
        const OsFileResult renamed =
            replace ? RenameOver(folder->descriptor, temporary.name, name)
                    : PosixRenameNoReplace(folder->descriptor, temporary.name, folder->descriptor, name);
        if (!IsDone(renamed)) return renamed;
        ForgetTemporary();
        copy->named = false;
        return Done();
    }
    const OsFileResult linked = Checked(LinkUnnamed(folder, copy->file, name));
    if (linked.outcome != kOsFileTargetTaken || !replace) return linked;
    // Replacing: linked under the temporary name and renamed over at once.
    const OsFileResult named = NameTemporarily(folder, prefix, copy);
    return IsDone(named) ? NameCopy(folder, prefix, copy, name, true) : named;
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
OsFileResult KeepAttributesButTimes(const Source& source, const OsFolder* folder, int to) {
    const struct stat& status = source.status;
    const bool ownerKept = Sys().fchown(to, status.st_uid, status.st_gid) == 0;
    if (!ownerKept) Sys().fchown(to, static_cast<uid_t>(-1), status.st_gid);
    mode_t mode = status.st_mode & 07777;
    if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (Sys().fchmod(to, mode) != 0) return Failed(errno);
    return CopyExtendedAttributes(source.file, to, mode, folder->passesOnAcl);
}

OsFileResult KeepTimes(const Source& source, int to) {
    const struct timespec times[2] = {source.status.st_atim, source.status.st_mtim};
    return Checked(Sys().futimens(to, times));
}

OsFileResult KeepAttributes(const Source& source, const OsFolder* folder, int to) {
    const OsFileResult attributes = KeepAttributesButTimes(source, folder, to);
    return IsDone(attributes) ? KeepTimes(source, to) : attributes;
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

// --- Files written anew ---------------------------------------------------------------

}  // namespace

// What a content's calls read and write: the source open for reading, the
// new file open for reading and writing.
struct OsContentFiles {
    const Source* source;
    int file;
    off_t read;  // of the source, from its start
    int error;   // of the first call that failed; 0 while none has
};

int32_t OsContentRead(OsContentFiles* files, void* buffer, uint32_t capacity, uint32_t* got) {
    *got = 0;
    const off_t left = files->source->status.st_size - files->read;
    if (left <= 0) return 1;
    const std::size_t count = left < static_cast<off_t>(capacity) ? static_cast<std::size_t>(left) : capacity;
    const ssize_t n = Sys().pread(files->source->file, buffer, count, files->read);
    if (n < 0) {
        files->error = errno;
        return 0;
    }
    files->read += n;
    *got = static_cast<uint32_t>(n);
    return 1;
}

int32_t OsContentWrite(OsContentFiles* files, const void* bytes, std::size_t count) {
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = Sys().write(files->file, at, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            files->error = n < 0 ? errno : ENOSPC;
            return 0;
        }
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return 1;
}

int32_t OsContentReadBack(OsContentFiles* files, uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    *got = 0;
    auto* at = static_cast<char*>(buffer);
    while (*got < count) {
        const ssize_t n = Sys().pread(files->file, at + *got, count - *got, static_cast<off_t>(offset + *got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            files->error = errno;
            return 0;
        }
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
    }
    return 1;
}

int32_t OsContentSync(OsContentFiles* files) {
    if (Sys().fsync(files->file) == 0) return 1;
    files->error = errno;
    return 0;
}

uint64_t OsContentSourceSize(const OsContentFiles* files) {
    return static_cast<uint64_t>(files->source->status.st_size);
}

int64_t OsContentSourceWritten(const OsContentFiles* files) {
    return static_cast<int64_t>(files->source->status.st_mtim.tv_sec);
}

namespace {

// A content's call that failed: the error of the read or write that failed,
// else (the check) a file that is not what was written.
OsFileResult ContentResult(int32_t done, const OsContentFiles& files, OsFileOutcome otherwise) {
    if (done != 0) return Done();
    return files.error != 0 ? Failed(files.error) : Outcome(otherwise);
}

// The times go last: the check's reads may have moved the new file's access
// time (relatime), so they are set once it is over, and made durable again
// where they had to be.
OsFileResult KeepTimesAfterReading(const Source& source, int file) {
    struct stat now;
    if (Sys().fstat(file, &now) == 0 && SameTime(now.st_atim, source.status.st_atim) &&
        SameTime(now.st_mtim, source.status.st_mtim)) {
        return Done();
    }
    const OsFileResult kept = KeepTimes(source, file);
    return IsDone(kept) ? Checked(Sys().fsync(file)) : kept;
}

// The new file of the action's content in target: written by the caller,
// its attributes kept as a copy's, made durable, checked by the caller; on
// failure nothing of it is left.
OsFileResult WriteContent(const OsFileAction& action, const Source& source, Copy* copy) {
    OsFileResult result = CreateCopy(action.target, action.temporaryPrefix, copy);
    if (!IsDone(result)) return result;
    // Reading back must not move the access time the file is given.
    Sys().fcntl(copy->file, F_SETFL, O_NOATIME);
    OsContentFiles files{&source, copy->file, 0, 0};
    const OsFileContent& content = *action.content;
    result = ContentResult(content.write(content.context, &files), files, kOsFileNotWhole);
    if (IsDone(result)) result = KeepAttributesButTimes(source, action.target, copy->file);
    if (IsDone(result)) result = KeepTimes(source, copy->file);
    if (IsDone(result)) result = Checked(Sys().fsync(copy->file));
    if (IsDone(result)) result = ContentResult(content.check(content.context, &files), files, kOsFileNotWhole);
    if (IsDone(result)) result = KeepTimesAfterReading(source, copy->file);
    if (!IsDone(result)) DiscardCopy(copy);
    return result;
}

// The file for a move: the source's bytes, or a content's, whole and durable.
OsFileResult WriteDurable(const OsFileAction& action, const Source& source, Copy* copy) {
    if (action.content != nullptr) return WriteContent(action, source, copy);
    OsFileResult result = WriteCopy(action.target, action.temporaryPrefix, source, copy);
    if (IsDone(result)) result = Checked(Sys().fsync(copy->file));
    if (!IsDone(result)) DiscardCopy(copy);
    return result;
}

// The copy waits for OsFolderSync; a folder that may not be read is synced
// through a file made in it.
void NoteCopy(OsFolder* folder, int file) {
    folder->copiedInto = true;
    if (!folder->readable && folder->syncThrough < 0) folder->syncThrough = Sys().fcntl(file, F_DUPFD_CLOEXEC, 0);
}

// An unnamed copy that turned out not to be nameable in its folder (neither
// the capability nor /proc): the folder now makes named copies only, and the
// copy is made again so.
bool MakeAgainNamed(bool wasUnnamed, const OsFolder* folder) {
    return wasUnnamed && folder->naming == Naming::kNamedOnly;
}

// --- Moves across file systems ---------------------------------------------------

// The source of a move, its copy whole and durable but not yet named, is
// taken out of reach under a private name that records the move and its
// copy's index; it must still be the file that was copied, unchanged, and
// open for writing nowhere. Only then is the copy named, its name made
// durable, and the source removed, once the lease shows that no writer has
// opened it since. Otherwise the copy is taken back and the source put back.
// The signals wait throughout, so that the run ends with the move done or
// undone.
OsFileResult PlaceCopy(const OsFileAction& action, const Source& source, Copy* copy) {
    struct stat made;
    if (Sys().fstat(copy->file, &made) != 0) return Failed(errno);
    // The first copy into a folder learns how its unnamed files are named
    // while the source is still where it was: under a temporary name, which
    // is renamed to the copy's own below. Where none can be named, the copy is
    // made again under a temporary name (MakeAgainNamed).
    if (!copy->named && action.target->naming == Naming::kUntried) {
        const OsFileResult named = NameTemporarily(action.target, action.temporaryPrefix, copy);
        if (!IsDone(named)) return named;
    }
    const PosixSignalsHeld held;
    const int folder = action.source->descriptor;
    Away away;
    const OsPrivateKind kind = action.content != nullptr ? kOsPrivateCompress : kOsPrivateMove;
    OsFileResult result = TakeAway(action, RecordOf(kind, action, made.st_ino), &away);
    if (!IsDone(result)) return result;
    // The lease comes before the look at the file: once it is held, no
    // descriptor has the file open for writing and none can be opened so
    // without breaking it, so what the look sees is all the file holds, and
    // the lease unbroken just before the removal says it still is. (A writer
    // that found it by its name an instant before the rename, and opens it
    // only after that last look, is the one no check here can see.)
    const ReadLease lease(source.file);
    result = lease.Refusal();
    if (IsDone(result)) result = StillUnchanged(action, away, source.status);
    bool named = false;
    if (IsDone(result)) {
        result = NameCopy(action.target, action.temporaryPrefix, copy, TargetName(action), false);
        named = IsDone(result);
    }
    if (IsDone(result)) result = SyncEntries(action.target, copy->file);
    if (IsDone(result)) result = lease.Alone();
    if (IsDone(result)) result = Checked(Sys().unlinkat(folder, away.name, 0));
    if (IsDone(result)) {
        result.unwatched = lease.Unwatched();
        return result;
    }
    if (named) TakeBack(action, made);
    return PutBack(action, folder, away.name, result);
}

// Copy and sync while the source stays under its name, then place it: no
// source goes before its copy is durable, and the copy has its name only
// while the source is out of reach under a name that says where the copy is.
OsFileResult MoveFileAcross(const OsFileAction& action, const Source& source) {
    for (;;) {
        Copy copy;
        OsFileResult result = WriteDurable(action, source, &copy);
        const bool unnamed = IsDone(result) && !copy.named;
        if (IsDone(result)) result = SourceUnchanged(source);
        if (IsDone(result)) result = PlaceCopy(action, source, &copy);
        DiscardCopy(&copy);
        if (IsDone(result) || !MakeAgainNamed(unnamed, action.target)) return result;
    }
}

// A link is copied as a link under a temporary name, with its owner where
// that may be given and its times; then placed as a file is.
OsFileResult PlaceLink(const OsFileAction& action, const struct stat& own, const struct stat& made) {
    const PosixSignalsHeld held;
    const int folder = action.source->descriptor;
    const int target = action.target->descriptor;
    Away away;
    OsFileResult result = TakeAway(action, RecordOf(kOsPrivateMove, action, made.st_ino), &away);
    if (!IsDone(result)) {
        RemoveTemporary();
        return result;
    }
    result = StillUnchanged(action, away, own);
    if (IsDone(result)) result = PosixRenameNoReplace(target, temporary.name, target, action.name);
    const bool named = IsDone(result);
    if (named) {
        ForgetTemporary();
    } else {
        RemoveTemporary();
    }
    if (IsDone(result)) result = SyncEntries(action.target, -1);
    if (IsDone(result)) result = Checked(Sys().unlinkat(folder, away.name, 0));
    if (IsDone(result)) return result;
    if (named) TakeBack(action, made);
    return PutBack(action, folder, away.name, result);
}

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
    if (Sys().fstatat(folder, temporary.name, &made, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        RemoveTemporary();
        return Failed(error);
    }
    return PlaceLink(action, own, made);
}

// The entry as the listing gave it; a taken name is refused before anything
// is copied; a fifo, socket or device cannot be renamed across, and is never
// opened.
OsFileResult MoveAcross(const OsFileAction& action) {
    struct stat own;
    if (const OsFileResult listed = CheckListed(action, &own); !IsDone(listed)) return listed;
    if (!S_ISREG(own.st_mode) && !S_ISLNK(own.st_mode)) return Outcome(kOsFileNotRegular);
    if (const OsFileResult free = NameIsFree(action); !IsDone(free)) return free;
    // The record names the target before a temporary is made there, so that
    // the next run finds what a stopped one left in it.
    if (const OsFileResult noted = PosixRecordTarget(action.source, action.temporaryPrefix, action.target);
        !IsDone(noted)) {
        return noted;
    }
    if (S_ISLNK(own.st_mode))
        return action.content == nullptr ? MoveLinkAcross(action, own) : Outcome(kOsFileNotRegular);
    Source source;
    OsFileResult result = OpenSource(action, own, false, &source);
    if (IsDone(result)) result = MoveFileAcross(action, source);
    CloseSource(&source);
    return result;
}

// --- Moves within one file system ------------------------------------------------

// What a rename within one file system moved is the listed entry: anything
// else that took the name just before goes back.
OsFileResult MovedIsListed(const OsFileAction& action) {
    struct stat moved;
    const int target = action.target->descriptor;
    if (IsDone(CheckListedAs(action, target, action.name, &moved))) return Done();
    return PutBack(action, target, action.name, Outcome(kOsFileNotListed));
}

// Without RENAME_NOREPLACE: the entry waits under a private name that
// records the move while its name in the target is reserved and renamed
// over, so that a run stopped between the two leaves only what the next run
// can put right.
OsFileResult MoveThroughReservation(const OsFileAction& action) {
    const int source = action.source->descriptor;
    OsFileResult result = PosixRecordTarget(action.source, action.temporaryPrefix, action.target);
    Away away;
    if (IsDone(result)) result = TakeAway(action, RecordOf(kOsPrivateMove, action, action.listed.index), &away);
    if (!IsDone(result)) return result;
    struct stat own;
    result = CheckListedAs(action, source, away.name, &own);
    if (IsDone(result)) result = PosixRenameNoReplace(source, away.name, action.target->descriptor, action.name);
    return IsDone(result) ? result : PutBack(action, source, away.name, result);
}

// One rename and one status read, where the file system renames without
// replacing; EXDEV where the folders are on two mounts.
OsFileResult MoveWithin(const OsFileAction& action) {
    const PosixSignalsHeld held;
    const int source = action.source->descriptor;
    const int target = action.target->descriptor;
    if (Sys().renameat2(source, action.name, target, action.name, RENAME_NOREPLACE) == 0) {
        return MovedIsListed(action);
    }
    if (!Unsupported(errno)) return Failure();
    return MoveThroughReservation(action);
}

// --- Copies into the target ---------------------------------------------------------

// Named only if the source is still as it was at the open, over an entry of
// its name, the signals waiting from before the name is made; durable with
// the run's other copies (OsFolderSync).
OsFileResult CopyInto(const OsFileAction& action, const Source& source) {
    for (;;) {
        Copy copy;
        const bool anew = action.content != nullptr;
        OsFileResult result = anew ? WriteContent(action, source, &copy)
                                   : WriteCopy(action.target, action.temporaryPrefix, source, &copy);
        const bool unnamed = IsDone(result) && !copy.named;
        if (IsDone(result)) result = SourceUnchanged(source);
        if (IsDone(result)) {
            const PosixSignalsHeld held;
            result = NameCopy(action.target, action.temporaryPrefix, &copy, TargetName(action), !anew);
            if (IsDone(result)) NoteCopy(action.target, copy.file);
        }
        DiscardCopy(&copy);
        if (IsDone(result) || !MakeAgainNamed(unnamed, action.target)) return result;
    }
}

bool AcrossMounts(const OsFileResult& result) { return result.outcome == kOsFileFailed && result.detail == EXDEV; }

}  // namespace

// --- The actions ------------------------------------------------------------------

OsFileResult OsMoveFile(const OsFileAction* action) {
    if (action->content != nullptr) return MoveAcross(*action);
    const OsFileResult renamed = MoveWithin(*action);
    return AcrossMounts(renamed) ? MoveAcross(*action) : renamed;
}

OsFileResult OsCopyFile(const OsFileAction* action) {
    struct stat own;
    if (const OsFileResult listed = CheckListed(*action, &own); !IsDone(listed)) return listed;
    if (action->content != nullptr) {
        if (const OsFileResult free = NameIsFree(*action); !IsDone(free)) return free;
    } else if (const OsFileResult there = OsFolderLookUp(action->target, action->name);
               there.outcome == kOsFileTargetFolder) {
        return there;
    }
    Source source;
    OsFileResult result = OpenSource(*action, own, true, &source);
    if (IsDone(result)) result = CopyInto(*action, source);
    CloseSource(&source);
    return result;
}

OsFileResult OsDeleteFile(const OsFileAction* action) {
    const PosixSignalsHeld held;
    Away away;
    OsFileResult result = TakeAway(*action, RecordOf(kOsPrivateDelete, *action, 0), &away);
    if (!IsDone(result)) return result;
    struct stat now;
    return RemoveAway(*action, away, CheckListedAs(*action, action->source->descriptor, away.name, &now));
}
