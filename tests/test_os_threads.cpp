// The OS layer's threads: they run, are waited for, and never take a signal.
#include <gtest/gtest.h>

#include <atomic>

#include "quarnel/os/os.h"
#ifndef _WIN32
#include <csignal>
#endif

namespace {

// Four threads run one function on a shared record that counts the runs and notes any listed
// signal left unblocked; the test reads it once all are joined.
struct Seen {
    std::atomic<int> ran{0};
    bool everySignalBlocked = true;
};

void Look(void* context) {
    auto* seen = static_cast<Seen*>(context);
#ifndef _WIN32
    sigset_t mask;
    // With a null new set the call only reads this thread's mask, and SIG_SETMASK is ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM}) {
        if (!sigismember(&mask, signal)) seen->everySignalBlocked = false;
    }
#endif
    ++seen->ran;
}

TEST(OsThreads, RunWithEverySignalBlockedAndLeaveTheCallersMaskAsItWas) {
#ifndef _WIN32
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
#endif
    Seen seen;
    OsThread* threads[4];
    for (OsThread*& thread : threads) {
        thread = OsThreadStart(Look, &seen);
        ASSERT_NE(thread, nullptr);
    }
    // Joining first makes the count final and keeps the stack-held record alive while threads use
    // it.
    for (OsThread* thread : threads) OsThreadJoin(thread);
    EXPECT_EQ(seen.ran, 4);
    EXPECT_TRUE(seen.everySignalBlocked);
#ifndef _WIN32
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    // Compared signal by signal, since sigset_t has no portable equality; numbering starts at 1.
    for (int signal = 1; signal < NSIG; ++signal) EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal));
#endif
    EXPECT_GE(OsProcessorCount(), 1);
}

}  // namespace
