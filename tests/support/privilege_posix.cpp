// POSIX side of running children as an unprivileged user (see privilege.h).
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "privilege.h"
#include "spawn_posix.h"

extern char** environ;

namespace {

const char kProbe[] = "UnprivilegedProbe";

// Between fork and exec only async-signal-safe calls: the failure is written
// by hand, digits included.
[[noreturn]] void FailStep(const char* step) {
    const int error = errno;
    char digits[12];
    int length = 0;
    for (int value = error; length == 0 || value > 0; value /= 10) digits[length++] = static_cast<char>('0' + value % 10);
    const char head[] = "cannot run as an unprivileged user: ";
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, head, sizeof head - 1);
    ignored = write(STDERR_FILENO, step, std::strlen(step));
    ignored = write(STDERR_FILENO, " failed, errno ", 15);
    while (length > 0) ignored = write(STDERR_FILENO, &digits[--length], 1);
    ignored = write(STDERR_FILENO, "\n", 1);
    _exit(127);
}

// Drops root before the exec; under another user there is nothing to drop.
pid_t ForkUnprivileged(char* const* argv, int out, int err) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0) FailStep("setgroups");
        if (setgid(kUnprivilegedId) != 0) FailStep("setgid");
        if (setuid(kUnprivilegedId) != 0) FailStep("setuid");
    }
    execve(argv[0], argv, environ);
    FailStep("exec");
}

std::string ProbeReason() {
    const ChildResult probe = RunChildUnprivileged(kProbe);
    if (probe.status == 0 && probe.out == "unprivileged\n") return "";
    const std::string detail = probe.err.empty() ? "exit status " + std::to_string(probe.status) : probe.err;
    return "cannot run a child as an unprivileged user (" + detail.substr(0, detail.find('\n')) + ")";
}

}  // namespace

CHILD_SCENARIO(UnprivilegedProbe) {
    std::printf("%s\n", geteuid() != 0 && getuid() != 0 ? "unprivileged" : "still root");
}

std::string UnprivilegedSkipReason() {
    static const std::string reason = ProbeReason();
    return reason;
}

ChildResult RunProgramUnprivileged(const std::vector<std::string>& arguments) {
    return RunCollected(arguments, ForkUnprivileged);
}

ChildResult RunChildUnprivileged(const std::string& name, const std::vector<std::string>& arguments) {
    return RunProgramUnprivileged(ChildCommand(name, arguments));
}
