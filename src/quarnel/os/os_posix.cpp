// POSIX implementation of the platform seam (see os.h).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "os.h"
#include "os_files_posix.h"
#include "os_posix_calls.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__linux__)
#include <sys/syscall.h>
#endif

// --- Process lock --------------------------------------------------------

struct OsLock {
    pthread_mutex_t mutex;
    bool inUse;
};

namespace {

// Static storage: the channel allocates nothing, so it can report failures
// of the heap, and the lock it takes for that is no exception.
OsLock processLock;

}  // namespace

OsLock* OsLockCreate() {
    if (processLock.inUse) return nullptr;
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return nullptr;
    const bool made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                      pthread_mutex_init(&processLock.mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (!made) return nullptr;
    processLock.inUse = true;
    return &processLock;
}

int32_t OsLockWait(OsLock* lock) { return pthread_mutex_lock(&lock->mutex) == 0 ? 1 : 0; }

void OsLockRelease(OsLock* lock) { pthread_mutex_unlock(&lock->mutex); }

void OsLockDestroy(OsLock* lock) {
    pthread_mutex_destroy(&lock->mutex);
    lock->inUse = false;
}

// --- Process and thread ---------------------------------------------------

uint32_t OsThreadId() {
#if defined(__linux__)
    // The kernel's thread id is the number ps and top show for the thread.
    return static_cast<uint32_t>(syscall(SYS_gettid));
#else
    static std::atomic<uint32_t> lastId{0};
    thread_local const uint32_t id = lastId.fetch_add(1) + 1;
    return id;
#endif
}

uint32_t OsProcessId() { return static_cast<uint32_t>(getpid()); }

// A signal of number 0 is only checked: the process exists, or it exists and
// may not be signalled by this one.
int32_t OsProcessRunning(uint32_t process) {
    if (process == 0 || process > static_cast<uint32_t>(INT_MAX)) return 0;
    return kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM ? 1 : 0;
}

namespace {

const char* handedDownCommandLine = nullptr;

}  // namespace

void OsSetCommandLine(const char* line) { handedDownCommandLine = line; }

const char* OsCommandLine() { return handedDownCommandLine; }

// The line was rebuilt from the arguments as they came: nothing was fitted.
const char* OsTypedCommandLine() { return handedDownCommandLine; }

int32_t OsModulePath(char* buffer, int32_t capacity) {
    if (capacity < 1) return 0;
    buffer[0] = '\0';
#if defined(__linux__)
    const ssize_t length = readlink("/proc/self/exe", buffer, static_cast<std::size_t>(capacity));
    if (length <= 0 || length >= capacity) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[length] = '\0';
    return 1;
#else
    return 0;
#endif
}

OsHandle OsModuleHandle() { return 0; }

int32_t OsShowWindowValue() { return 0; }

int32_t OsCurrentFolder(char* buffer, int32_t capacity) {
    if (capacity < 1) return 0;
    if (getcwd(buffer, static_cast<std::size_t>(capacity)) != nullptr) return 1;
    buffer[0] = '\0';
    return 0;
}

int32_t OsAbsolutePath(const char* path, char* buffer, int32_t capacity, int32_t* length) {
    *length = 0;
    if (capacity < 1) return kOsAbsoluteFailed;
    buffer[0] = '\0';
    std::string absolute;
    if (path[0] != '/') {
        char folder[PATH_MAX];
        if (getcwd(folder, sizeof folder) == nullptr) return kOsAbsoluteFailed;
        absolute = folder;
        if (absolute.back() != '/') absolute += '/';
    }
    absolute += path;
    if (absolute.size() >= static_cast<std::size_t>(capacity)) return kOsAbsoluteFailed;
    std::memcpy(buffer, absolute.c_str(), absolute.size() + 1);
    *length = static_cast<int32_t>(absolute.size());
    return kOsAbsoluteDone;
}

// --- Console --------------------------------------------------------------

// A POSIX process already has its standard output; there is nothing to attach
// and no window whose title belongs to this program.
void OsConsoleAttach() {}

OsHandle OsConsoleOutput() { return STDOUT_FILENO; }

// Each open takes the lowest free descriptor, so opened in order they fill
// exactly the closed ones.
void OsFillClosedStandardStreams() {
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        const int filler = open("/dev/null", O_RDONLY);
        if (filler >= 0 && filler != stream) {
            dup2(filler, stream);
            close(filler);
        }
    }
}

void OsConsoleSetTitle(const char*) {}

int32_t OsConsoleWrite(OsHandle console, const char* bytes, std::size_t count) {
    const int descriptor = static_cast<int>(console);
    while (count > 0) {
        const ssize_t written = write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = ENOSPC;  // nothing taken, and no reason given
        if (written <= 0) return 0;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 1;
}

// --- Folder search --------------------------------------------------------

struct OsFind {
    DIR* folder;
    std::string pattern;  // the last component of the search pattern
};

namespace {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr int64_t kFileTicksPerSecond = 10000000;
constexpr uint64_t kNoFileTime = kOsNoFileTime;  // a time before 1601: converts to nothing

// '*' matches any run of characters and '?' any one; everything else itself.
bool MatchesPattern(const char* pattern, const char* name) {
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// A time after the last a file time holds (in the year 30828), which a file
// system such as tmpfs keeps, is that last time: still the newest, where it
// would otherwise wrap around to another date.
constexpr int64_t kLastFileTimeSecond = INT64_MAX / kFileTicksPerSecond - kSecondsFrom1601To1970 - 1;

uint64_t FileTimeOf(const struct timespec& time) {
    if (time.tv_sec < -kSecondsFrom1601To1970) return kNoFileTime;
    if (time.tv_sec > kLastFileTimeSecond) return static_cast<uint64_t>(INT64_MAX);
    return static_cast<uint64_t>(time.tv_sec + kSecondsFrom1601To1970) * kFileTicksPerSecond +
           static_cast<uint64_t>(time.tv_nsec) / 100;
}

// The listing's own type of an entry; DT_UNKNOWN where the system gives none.
unsigned char ListedType([[maybe_unused]] const dirent& found) {
#ifdef DT_UNKNOWN
    return found.d_type;
#else
    return 0;
#endif
}

// The folder bit comes from the listing itself, which a folder that may be
// read but not searched still gives; the status read needs search permission,
// so it decides only for a link (a link to a folder is a folder) and where
// the listing gives no type.
bool IsListedFolder(unsigned char type, const struct stat* status) {
#ifdef DT_UNKNOWN
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN && type != DT_LNK) return false;
#endif
    return status != nullptr && S_ISDIR(status->st_mode);
}

OsFileId IdOf(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

const OsPosixCalls& Sys() { return OsPosixCallsInUse(); }

enum class Filled { kEntry, kGone };

// The entry's own status first, which gives its identity (a link's own);
// then, for a link, what it points to, which gives the folder bit and the
// time (a dangling link keeps its own). An entry gone since the listing named
// it is no entry at all; one whose status cannot be read for another reason
// is an entry without a status, which nothing may act on.
Filled FillEntry(int folder, const dirent& found, OsFindData* entry) {
    *entry = OsFindData{};
    const char* name = found.d_name;
    const std::size_t length = std::strlen(name);
    std::memcpy(entry->name, name, std::min(length, sizeof entry->name - 1));
    if (length >= sizeof entry->name) entry->attributes |= kOsAttributeNameCut;
    struct stat status;
    if (Sys().fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Filled::kGone;
        if (IsListedFolder(ListedType(found), nullptr)) entry->attributes |= kOsAttributeDirectory;
        entry->attributes |= kOsAttributeNoStatus;
        entry->lastWriteTime = kNoFileTime;
        return Filled::kEntry;
    }
    entry->id = IdOf(status);
    struct stat pointedAt;
    if (S_ISLNK(status.st_mode) && Sys().fstatat(folder, name, &pointedAt, 0) == 0) status = pointedAt;
    if (IsListedFolder(ListedType(found), &status)) entry->attributes |= kOsAttributeDirectory;
    entry->lastWriteTime = FileTimeOf(status.st_mtim);
    entry->lastWriteRest = static_cast<uint32_t>(status.st_mtim.tv_nsec % 100);
    entry->lastAccessTime = FileTimeOf(status.st_atim);
    const auto size = static_cast<uint64_t>(status.st_size);
    entry->sizeHigh = static_cast<uint32_t>(size >> 32);
    entry->sizeLow = static_cast<uint32_t>(size);
    return Filled::kEntry;
}

}  // namespace

namespace {

// The last component of a search pattern.
const char* LastComponent(const char* pattern) {
    const char* slash = std::strrchr(pattern, '/');
    return slash == nullptr ? pattern : slash + 1;
}

// A search of the entries of the folder open at descriptor that match
// pattern (a last component), with the first of them read into entry.
OsFind* StartSearch(int descriptor, const char* pattern, OsFindData* entry) {
    DIR* listing = Sys().fdopendir(descriptor);
    if (listing == nullptr) {
        const int error = errno;
        Sys().close(descriptor);
        errno = error;
        return nullptr;
    }
    auto* search = new OsFind{listing, pattern};
    if (OsFindNext(search, entry) == 0) {
        OsFindClose(search);
        return nullptr;
    }
    return search;
}

}  // namespace

OsFind* OsFindFirst(const char* pattern, OsFindData* entry) {
    const char* slash = std::strrchr(pattern, '/');
    const std::string folder = slash == nullptr ? "." : (slash == pattern ? "/" : std::string(pattern, slash));
    const int descriptor = Sys().openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (descriptor < 0) return nullptr;
    return StartSearch(descriptor, LastComponent(pattern), entry);
}

OsFind* OsFindFirstIn(OsFolder* opened, const char* pattern, OsFindData* entry) {
    if (opened == nullptr) return OsFindFirst(pattern, entry);
    const int descriptor = PosixListingDescriptor(opened);
    if (descriptor < 0) return nullptr;
    return StartSearch(descriptor, LastComponent(pattern), entry);
}

int32_t OsFindNext(OsFind* search, OsFindData* entry) {
    while (const dirent* found = Sys().readdir(search->folder)) {
        if (!MatchesPattern(search->pattern.c_str(), found->d_name)) continue;
        if (FillEntry(dirfd(search->folder), *found, entry) == Filled::kGone) continue;
        return 1;
    }
    return 0;
}

void OsFindClose(OsFind* search) {
    Sys().closedir(search->folder);
    delete search;
}

int32_t OsFindEntryId(const char*, const OsFindData* entry, OsFileId* id) {
    *id = entry->id;
    return id->volume != 0 || id->index != 0 ? 1 : 0;
}

int32_t OsFindEntryFacts(const char*, OsFindData* entry) {
    return entry->id.volume != 0 || entry->id.index != 0 ? 1 : 0;
}

namespace {

// localtime_r need not read the zone itself: it is read once per process.
bool LocalFields(time_t seconds, struct tm* fields) {
    [[maybe_unused]] static const bool zoneRead = (tzset(), true);
    return localtime_r(&seconds, fields) != nullptr;
}

}  // namespace

int32_t OsLocalCalendarTime(uint64_t fileTime, OsCalendarTime* local) {
    if (fileTime == kNoFileTime) return 0;
    const auto seconds =
        static_cast<time_t>(static_cast<int64_t>(fileTime / kFileTicksPerSecond) - kSecondsFrom1601To1970);
    struct tm fields;
    if (!LocalFields(seconds, &fields)) return 0;
    *local = {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min};
    return 1;
}

// --- Heap -----------------------------------------------------------------

void OsHeapKeepReleased() {
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, INT_MAX);  // the most free room at the top it may hold: all of it
#endif
}

// --- Time and ending ------------------------------------------------------

void OsSleep(uint32_t milliseconds) {
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void OsNotice(const char* title, const char* text) {
    OsConsoleWrite(STDERR_FILENO, title, std::strlen(title));
    OsConsoleWrite(STDERR_FILENO, "\n", 1);
    OsConsoleWrite(STDERR_FILENO, text, std::strlen(text));
}

void OsExit(int status) { std::exit(status); }

// --- Log file ---------------------------------------------------------------

namespace {

// The folder part of a path with its separator; empty for a bare name.
std::string FolderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string() : std::string(path, slash + 1);
}

int SyncFolder(const std::string& folder) {
    const int descriptor = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    const int error = fsync(descriptor) == 0 ? 0 : errno;
    close(descriptor);
    return error;
}

int WriteAll(int to, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = write(to, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Moves a descriptor that came out as 0 (standard input was closed) above it.
int AboveZero(int file) {
    if (file != 0) return file;
    const int moved = fcntl(file, F_DUPFD_CLOEXEC, 1);
    close(file);
    return moved;
}

}  // namespace

// An exclusive create first, so that the open knows whether it made the file;
// a file that is there (or a link to one yet to be made) is then opened as it is.
int32_t OsLogOpen(const char* path, int32_t empty, int32_t* created, int32_t* error) {
    const int mode = O_WRONLY | O_CLOEXEC | (empty ? O_TRUNC : O_APPEND);
    int file = open(path, mode | O_CREAT | O_EXCL, 0666);
    *created = file >= 0 ? 1 : 0;
    if (file < 0 && errno == EEXIST) file = open(path, mode | O_CREAT, 0666);
    file = AboveZero(file);
    if (file < 0) {
        *error = errno;
        return 0;
    }
    return file;
}

int32_t OsSystemLogWrite(int32_t file, const char* bytes, std::size_t count) { return WriteAll(file, bytes, count); }

int32_t OsSystemLogCommit(int32_t file) { return fsync(file) == 0 ? 0 : errno; }

int32_t OsSystemLogCommitName(const char* path) { return SyncFolder(FolderOf(path)); }

void OsLogClose(int32_t file) { close(file); }

int32_t OsLogFileId(int32_t file, OsFileId* id) {
    struct stat status;
    if (fstat(file, &status) != 0) return 0;
    *id = IdOf(status);
    return 1;
}

int32_t OsLogPathId(const char* path, OsFileId* id) {
    struct stat status;
    if (stat(path, &status) != 0) return 0;
    *id = IdOf(status);
    return 1;
}

OsHandle OsErrorOutput() { return STDERR_FILENO; }

// --- An installed program's log place ----------------------------------------

int32_t OsIsSuperuser() { return geteuid() == 0 ? 1 : 0; }

const char* OsEnvironment(const char* name) { return getenv(name); }

int32_t OsPathExists(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 ? 1 : 0;
}

int32_t OsMakeFolder(const char* path, uint32_t mode) {
    if (mkdir(path, static_cast<mode_t>(mode)) == 0) return 0;
    const int failure = errno;
    struct stat status;
    if (failure == EEXIST) return stat(path, &status) == 0 && S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    return failure;
}

// --- Clock ------------------------------------------------------------------

int64_t OsSystemClockNow() { return static_cast<int64_t>(time(nullptr)); }

int32_t OsSystemClockLocal(int64_t seconds, OsClockTime* local) {
    struct tm fields;
    if (!LocalFields(static_cast<time_t>(seconds), &fields)) return 0;
    *local = {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
    return 1;
}

// --- Windows names and identity ------------------------------------------

namespace {

unsigned char AsciiCapital(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// The ASCII letters folded, every other byte as it is. POSIX names are never
// folded; a rule that is given this page still has its order.
int32_t CompareAsciiNoCase(const char* first, int32_t firstLength, const char* second, int32_t secondLength) {
    for (int32_t i = 0; i < firstLength && i < secondLength; ++i) {
        const int difference = AsciiCapital(first[i]) - AsciiCapital(second[i]);
        if (difference != 0) return difference;
    }
    return firstLength - secondLength;
}

OsCodePage PosixCodePage() {
    OsCodePage page = {};
    page.compareNoCase = CompareAsciiNoCase;
    return page;
}

}  // namespace

const OsCodePage* OsAnsiCodePage() {
    static const OsCodePage page = PosixCodePage();
    return &page;
}

int32_t OsTextToUtf8(const char* text, char* buffer, int32_t capacity) {
    const std::size_t length = std::strlen(text);
    if (capacity <= 0 || length >= static_cast<std::size_t>(capacity)) {
        if (capacity > 0) buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, text, length + 1);
    return 1;
}

// --- System errors ------------------------------------------------------------

int32_t OsLastError() { return errno; }

int32_t OsErrorText(int32_t error, char* buffer, int32_t capacity) {
    if (capacity > 0) std::snprintf(buffer, static_cast<std::size_t>(capacity), "%s", std::strerror(error));
    return 1;
}
