// The table of the system calls behind the POSIX file actions (see
// os_posix_calls.h).
#include "os_posix_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// openat takes its mode only where O_CREAT or O_TMPFILE asks for one.
int SystemOpenAt(int folder, const char* name, int flags, mode_t mode) { return openat(folder, name, flags, mode); }

const OsPosixCalls kSystemCalls = {
    SystemOpenAt, close,     fstatat,    fstat,    renameat2,  renameat,   linkat,     unlinkat,     symlinkat,
    readlinkat,   pread,     pwrite,     copy_file_range, lseek, ftruncate, fsync,     syncfs,       fchown,
    fchownat,     fchmod,    futimens,   utimensat, flistxattr, fgetxattr, fsetxattr, fremovexattr, readdir,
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
    Take(inUse.fchown, calls->fchown);
    Take(inUse.fchownat, calls->fchownat);
    Take(inUse.fchmod, calls->fchmod);
    Take(inUse.futimens, calls->futimens);
    Take(inUse.utimensat, calls->utimensat);
    Take(inUse.flistxattr, calls->flistxattr);
    Take(inUse.fgetxattr, calls->fgetxattr);
    Take(inUse.fsetxattr, calls->fsetxattr);
    Take(inUse.fremovexattr, calls->fremovexattr);
    Take(inUse.readdir, calls->readdir);
}
