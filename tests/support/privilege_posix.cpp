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

// Between fork and exec only async-signal-safe calls may run, so the failure
// is written by hand, its number included.
void WriteError(const char* text) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
}

[[noreturn]] void FailStep(const char* step) {
    const int error = errno;
    char number[12];
    char* digit = number + sizeof number - 1;
    *digit = '\0';
    int value = error;
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    WriteError("cannot run as an unprivileged user: ");
    WriteError(step);
    WriteError(" failed, errno ");
    WriteError(digit);
    WriteError("\n");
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
