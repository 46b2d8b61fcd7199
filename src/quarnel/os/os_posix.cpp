// POSIX implementation of the platform seam (see os.h).
#include "os.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

// --- Process lock --------------------------------------------------------

struct OsLock {
    pthread_mutex_t mutex;
};

OsLock* OsLockCreate() {
    auto* lock = new OsLock;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int failed = pthread_mutex_init(&lock->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (failed != 0) {
        delete lock;
        return nullptr;
    }
    return lock;
}

int32_t OsLockWait(OsLock* lock) { return pthread_mutex_lock(&lock->mutex) == 0 ? 1 : 0; }

void OsLockRelease(OsLock* lock) { pthread_mutex_unlock(&lock->mutex); }

void OsLockDestroy(OsLock* lock) {
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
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

namespace {

std::string rebuiltCommandLine;
bool haveCommandLine = false;
int32_t firstLostArgument = 0;

}  // namespace

void OsSetArguments(int argc, const char* const* argv) {
    rebuiltCommandLine.clear();
    firstLostArgument = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) rebuiltCommandLine += ' ';
        const int32_t survives = OsQuoteArgument(rebuiltCommandLine, argv[i]);
        if (i > 0 && firstLostArgument == 0 && !survives) firstLostArgument = i;
    }
    haveCommandLine = argc > 0;
}

const char* OsCommandLine() { return haveCommandLine ? rebuiltCommandLine.c_str() : nullptr; }

int32_t OsCommandLineLoss() { return firstLostArgument; }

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

// --- Console --------------------------------------------------------------

// A POSIX process already has its standard output; there is nothing to attach
// and no window whose title belongs to this program.
void OsConsoleAttach() {}

OsHandle OsConsoleOutput() { return STDOUT_FILENO; }

void OsConsoleSetTitle(const char*) {}

void OsConsoleWrite(OsHandle console, const char* bytes, std::size_t count) {
    const int descriptor = static_cast<int>(console);
    while (count > 0) {
        const ssize_t written = write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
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
