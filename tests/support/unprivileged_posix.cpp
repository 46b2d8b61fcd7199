// POSIX: a forked child drops to "nobody" before it runs the program.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "unprivileged.h"

namespace {

constexpr uid_t kNobody = 65534;

// In the child of a fork: gives up root's groups and user for nobody's.
bool DropToNobody() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

int WaitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadAll(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
    return text;
}

}  // namespace

// The programs these tests run live beside the test program, so nobody must
// reach its folder: not so in a clone under root's closed home folder.
bool CanRunUnprivileged(std::string* reason) {
    const std::string self = SelfPath();
    const pid_t child = fork();
    if (child == 0) _exit(!DropToNobody() ? 1 : access(self.c_str(), X_OK) != 0 ? 2 : 0);
    const int status = child > 0 ? WaitFor(child) : -1;
    if (status == 0) return true;
    *reason = status == 2 ? "nobody (65534) cannot run " + self + ": a folder on its path is closed to other users"
                          : "this process may not change its user to nobody (65534)";
    return false;
}

ChildResult RunProgramUnprivileged(const std::vector<std::string>& arguments) {
    ChildResult result;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        if (DropToNobody()) execv(argv[0], argv.data());
        _exit(127);
    }
    if (child > 0) result.status = WaitFor(child);
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}
