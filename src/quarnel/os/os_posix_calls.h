// The system calls behind the POSIX file actions, the folder listing and the
// data files, internal to the OS layer and its tests.
//
// Every one goes through this table, so that a test can stand in for one and
// reach each fallback and each failure without root or a mount of its own:
// no renameat2, no O_TMPFILE, EXDEV, ENOSPC in the middle of a copy, EINTR, a
// failed fsync, a status the listing cannot read. A stand-in behaves as the
// system call does: -1 (or null) with errno set on failure. It may call
// OsPosixSystemCalls() to reach the real one. As with OsClockReplace, a null
// member keeps the system's own call, OsPosixCallsReplace(nullptr) puts every
// one back, and nothing may replace calls while another thread makes them.
//
// Not in the table: the signal calls (sigaction, pthread_sigmask,
// sigpending, sigtimedwait, raise, kill) and getpid, which touch no file, and
// dirfd, which reads a field of the listing and asks the system nothing.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

struct OsPosixCalls {
    int (*openat)(int folder, const char* name, int flags, mode_t mode) = nullptr;
    int (*close)(int file) = nullptr;
    int (*fstatat)(int folder, const char* name, struct stat* status, int flags) = nullptr;
    int (*fstat)(int file, struct stat* status) = nullptr;
    int (*statx)(int folder, const char* name, int flags, unsigned mask, struct statx* status) = nullptr;
    int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) = nullptr;
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to) = nullptr;
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags) = nullptr;
    int (*unlinkat)(int folder, const char* name, int flags) = nullptr;
    int (*symlinkat)(const char* pointsTo, int folder, const char* name) = nullptr;
    ssize_t (*readlinkat)(int folder, const char* name, char* buffer, size_t size) = nullptr;
    ssize_t (*pread)(int file, void* buffer, size_t count, off_t offset) = nullptr;
    ssize_t (*pwrite)(int file, const void* buffer, size_t count, off_t offset) = nullptr;
    ssize_t (*copy_file_range)(int from, off_t* fromOffset, int to, off_t* toOffset, size_t count,
                               unsigned flags) = nullptr;
    off_t (*lseek)(int file, off_t offset, int whence) = nullptr;
    int (*ftruncate)(int file, off_t size) = nullptr;
    int (*fsync)(int file) = nullptr;
    int (*syncfs)(int file) = nullptr;
    void (*sync)() = nullptr;
    int (*fcntl)(int file, int command, int argument) = nullptr;  // the commands that take an int
    int (*fchown)(int file, uid_t owner, gid_t group) = nullptr;
    int (*fchownat)(int folder, const char* name, uid_t owner, gid_t group, int flags) = nullptr;
    int (*fchmod)(int file, mode_t mode) = nullptr;
    int (*futimens)(int file, const struct timespec times[2]) = nullptr;
    int (*utimensat)(int folder, const char* name, const struct timespec times[2], int flags) = nullptr;
    ssize_t (*flistxattr)(int file, char* names, size_t size) = nullptr;
    ssize_t (*fgetxattr)(int file, const char* name, void* value, size_t size) = nullptr;
    ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size) = nullptr;
    int (*fsetxattr)(int file, const char* name, const void* value, size_t size, int flags) = nullptr;
    int (*fremovexattr)(int file, const char* name) = nullptr;
    DIR* (*fdopendir)(int folder) = nullptr;
    struct dirent* (*readdir)(DIR* folder) = nullptr;
    int (*closedir)(DIR* folder) = nullptr;
    int (*flock)(int file, int operation) = nullptr;
    int (*fstatfs)(int file, struct statfs* status) = nullptr;
    int (*fstatvfs)(int file, struct statvfs* status) = nullptr;
    int (*faccessat)(int folder, const char* name, int mode, int flags) = nullptr;
    ssize_t (*write)(int file, const void* buffer, size_t count) = nullptr;
};

// The calls in use: the system's, with any stand-ins a test has put in.
const OsPosixCalls& OsPosixCallsInUse();

// The system's own calls, whatever stands in for them.
const OsPosixCalls& OsPosixSystemCalls();

void OsPosixCallsReplace(const OsPosixCalls* calls);
