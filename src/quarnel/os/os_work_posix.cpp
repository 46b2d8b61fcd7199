// Long work on POSIX: pthreads, each started with every signal blocked; the
// terminal and the steady clock of a progress line.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "os.h"

struct OsThread {
    pthread_t thread;
    void (*run)(void*);
    void* context;
};

namespace {

void* RunThread(void* argument) {
    auto* thread = static_cast<OsThread*>(argument);
    thread->run(thread->context);
    return nullptr;
}

}  // namespace

OsThread* OsThreadStart(void (*run)(void* context), void* context) {
    auto* thread = new OsThread{{}, run, context};
    // A new thread inherits the mask of the one that makes it: blocked here
    // for the making alone, so the new one never takes a signal.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int made = pthread_create(&thread->thread, nullptr, RunThread, thread);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (made == 0) return thread;
    delete thread;
    return nullptr;
}

void OsThreadJoin(OsThread* thread) {
    if (thread == nullptr) return;
    pthread_join(thread->thread, nullptr);
    delete thread;
}

int32_t OsProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(online) : 1;
}

int32_t OsIsTerminal(OsHandle handle) { return isatty(static_cast<int>(handle)) == 1 ? 1 : 0; }

int64_t OsSteadyMilliseconds() {
    struct timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
