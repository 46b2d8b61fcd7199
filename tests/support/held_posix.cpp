#include "held_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tool.h"

extern char** environ;

pid_t StartTool(std::vector<std::string> arguments, int out) {
    arguments.insert(arguments.begin(), ToolPath());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_adddup2(&actions, null, STDERR_FILENO);
    pid_t child = -1;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(null);
    return child;
}

int WaitFor(pid_t process) {
    int status = 0;
    while (waitpid(process, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void WaitUntilBlockedWriting(pid_t process) {
    const std::string wchan = "/proc/" + std::to_string(process) + "/wchan";
    for (int polls = 0; polls < 6000; ++polls) {
        std::ifstream file(wchan);
        std::string where;
        if (!(file >> where)) break;
        if (where.find("pipe_write") != std::string::npos) return;  // anon_pipe_write on newer kernels
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
}

bool HoldsFileIn(pid_t process, const std::string& folder) {
    std::error_code ended;
    for (const auto& file : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", ended)) {
        const std::string open = std::filesystem::read_symlink(file.path(), ended).string();
        if (open.rfind(folder + "/", 0) == 0) return true;
    }
    return false;
}

std::string RunChangedAfterListing(const std::vector<std::string>& arguments, const std::function<void()>& change) {
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) return "";
    fcntl(pipe[1], F_SETPIPE_SZ, 4096);
    const int room = fcntl(pipe[1], F_GETPIPE_SZ);
    const std::string filler(static_cast<std::size_t>(room), 'x');  // the program's first write waits
    if (write(pipe[1], filler.data(), filler.size()) != room) return "";
    const pid_t child = StartTool(arguments, pipe[1]);
    close(pipe[1]);
    // Reading nothing keeps it waiting; the listing is closed before the first line.
    WaitUntilBlockedWriting(child);
    change();
    std::string output;
    char chunk[4096];
    for (ssize_t got; (got = read(pipe[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(got));
    close(pipe[0]);
    WaitFor(child);
    return output.substr(filler.size());
}
