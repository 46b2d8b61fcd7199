// The table of the system calls behind the POSIX file actions, the folder
// listing and the data files (see os_posix_calls.h).
#include "os_posix_calls.h"

#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// openat takes its mode only where O_CREAT or O_TMPFILE asks for one.
int SystemOpenAt(int folder, const char* name, int flags, mode_t mode) { return openat(folder, name, flags, mode); }

int SystemFcntl(int file, int command, int argument) { return fcntl(file, command, argument); }

// Each member by its name, so that no two calls of one shape can trade places.
const OsPosixCalls kSystemCalls = {
    .openat = SystemOpenAt,
    .close = close,
    .fstatat = fstatat,
    .fstat = fstat,
    .statx = statx,
    .renameat2 = renameat2,
    .renameat = renameat,
    .linkat = linkat,
    .unlinkat = unlinkat,
    .symlinkat = symlinkat,
    .readlinkat = readlinkat,
    .pread = pread,
    .pwrite = pwrite,
    .copy_file_range = copy_file_range,
    .lseek = lseek,
    .ftruncate = ftruncate,
    .fsync = fsync,
    .syncfs = syncfs,
    .sync = sync,
    .fcntl = SystemFcntl,
    .fchown = fchown,
    .fchownat = fchownat,
    .fchmod = fchmod,
    .futimens = futimens,
    .utimensat = utimensat,
    .flistxattr = flistxattr,
    .fgetxattr = fgetxattr,
    .getxattr = getxattr,
    .fsetxattr = fsetxattr,
    .fremovexattr = fremovexattr,
    .fdopendir = fdopendir,
    .readdir = readdir,
    .closedir = closedir,
    .flock = flock,
    .fstatfs = fstatfs,
    .fstatvfs = fstatvfs,
    .faccessat = faccessat,
    .write = write,
};

OsPosixCalls inUse = kSystemCalls;

template <class Call>
void Take(Call& member, Call standIn) {
    if (standIn != nullptr) member = standIn;
}

}  // namespace

const OsPosixCalls& OsPosixCallsInUse() { return inUse; }

const OsPosixCalls& OsPosixSystemCalls() { return kSystemCalls; }

void OsPosixCallsReplace(const OsPosixCalls* calls) {
    inUse = kSystemCalls;
    if (calls == nullptr) return;
    Take(inUse.openat, calls->openat);
    Take(inUse.close, calls->close);
    Take(inUse.fstatat, calls->fstatat);
    Take(inUse.fstat, calls->fstat);
    Take(inUse.statx, calls->statx);
    Take(inUse.renameat2, calls->renameat2);
    Take(inUse.renameat, calls->renameat);
    Take(inUse.linkat, calls->linkat);
    Take(inUse.unlinkat, calls->unlinkat);
    Take(inUse.symlinkat, calls->symlinkat);
    Take(inUse.readlinkat, calls->readlinkat);
    Take(inUse.pread, calls->pread);
    Take(inUse.pwrite, calls->pwrite);
    Take(inUse.copy_file_range, calls->copy_file_range);
    Take(inUse.lseek, calls->lseek);
    Take(inUse.ftruncate, calls->ftruncate);
    Take(inUse.fsync, calls->fsync);
    Take(inUse.syncfs, calls->syncfs);
    Take(inUse.sync, calls->sync);
    Take(inUse.fcntl, calls->fcntl);
    Take(inUse.fchown, calls->fchown);
    Take(inUse.fchownat, calls->fchownat);
    Take(inUse.fchmod, calls->fchmod);
    Take(inUse.futimens, calls->futimens);
    Take(inUse.utimensat, calls->utimensat);
    Take(inUse.flistxattr, calls->flistxattr);
    Take(inUse.fgetxattr, calls->fgetxattr);
    Take(inUse.getxattr, calls->getxattr);
    Take(inUse.fsetxattr, calls->fsetxattr);
    Take(inUse.fremovexattr, calls->fremovexattr);
    Take(inUse.fdopendir, calls->fdopendir);
    Take(inUse.readdir, calls->readdir);
    Take(inUse.closedir, calls->closedir);
    Take(inUse.flock, calls->flock);
    Take(inUse.fstatfs, calls->fstatfs);
    Take(inUse.fstatvfs, calls->fstatvfs);
    Take(inUse.faccessat, calls->faccessat);
    Take(inUse.write, calls->write);
}
