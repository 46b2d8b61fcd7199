// The rotaline program with a stand-in command runner, for the tests of what
// happens while a command runs, where a race cannot be timed: at the start
// of one command of the run (ROTALINE_STAND_IN_AT, from 1; every command
// when 0) it does what ROTALINE_STAND_IN_DO says, then runs the real
// command, unless the step ends the run first:
//   create   a new file at ROTALINE_STAND_IN_PATH holding ROTALINE_STAND_IN_TEXT
//   replace  the file there renamed to PATH.was, and a new one made in its place
//   append   ROTALINE_STAND_IN_TEXT added to the file there
//   protect  the file there made read-only
//   nested   the real program (rotaline.exe beside this one) run to its end,
//            with the arguments of ROTALINE_STAND_IN_TEXT (a command line),
//            its output into the file at the path, then the real command
//   kill     the process ended at once, as a kill ends it (before the command)
//   finish   the command run, then the process ended at once
//   fatal    a fatal stop, before the command
//   ctrl-c   the command run, then a Ctrl-C, as the console would send it
//   close    the command run, then a closed console, on a thread of its own
//   hang     a command that never ends instead, with a bound of half a second
// A file written anew (compressed) runs no command: for it, the steps
//   kill-at-flush   the process ended at the first flush of a new file,
//                   before its check
//   kill-named      the process ended once a rename has given a file its
//                   .gz name
//   ctrl-c-at-flush a Ctrl-C at the first flush of a new file, as the
//                   console would send it
// are taken at the flush and the renames of the file actions, which the
// stand-in sees through their stand-ins.
// Paths are in UTF-8. Every command is counted, and the count of a run is
// written to standard error at its end ("commands N"). Where
// ROTALINE_STAND_IN_WATCH names a target folder, each command's start writes
// there too what the run's private folder in it holds in its in folder
// ("left in: NAME"), which a command's start must find empty.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarnel/check.h"
#include "quarnel/os/os.h"
#include "quarnel/os/os_win32_internal.h"

namespace {

namespace fs = std::filesystem;

int commandCount = 0;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

DWORD WINAPI Close(void*) {
    OsConsoleControl(CTRL_CLOSE_EVENT);
    return 0;
}

// The real command, then the system's end of the process, as it ends a
// process whose close handler returns.
int32_t RunThenEnd(const char* command, uint32_t limit, bool close) {
    const int32_t status = OsRunCommand(command, limit);
    if (!close) {
        OsConsoleControl(CTRL_C_EVENT);
        return status;
    }
    const HANDLE handler = CreateThread(nullptr, 0, Close, nullptr, 0, nullptr);
    WaitForSingleObject(handler, 100);  // into the handler, which waits for the run's end
    CloseHandle(handler);
    return status;
}

// Runs the real program beside this one with arguments, its standard output
// and error into the file at path, and waits for it.
void RunNested(const fs::path& path, const std::string& arguments) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string program = self;
    program = program.substr(0, program.find_last_of('\\') + 1) + "rotaline.exe";
    std::string line = "\"" + program + "\" " + arguments;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const HANDLE output =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(output);
}

int32_t Step(const std::string& step, const char* command, uint32_t limit) {
    const fs::path path = PathOf(Variable("ROTALINE_STAND_IN_PATH"));
    const std::string text = Variable("ROTALINE_STAND_IN_TEXT");
    if (step == "create") std::ofstream(path, std::ios::binary) << text;
    if (step == "replace") {
        fs::rename(path, path.string() + ".was");
        std::ofstream(path, std::ios::binary) << text;
    }
    if (step == "append") std::ofstream(path, std::ios::binary | std::ios::app) << text;
    if (step == "protect") SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    if (step == "nested") RunNested(path, text);
    if (step == "kill") TerminateProcess(GetCurrentProcess(), 9);
    if (step == "fatal") CheckFail("stand_in", __LINE__, "Stopped during a command\n");
    if (step == "hang") {
        OsCommandTimeReplace(500);
        return OsRunCommand("for /l %i in (1,0,2) do @rem", 500);
    }
    if (step == "ctrl-c" || step == "close") return RunThenEnd(command, limit, step == "close");
    const int32_t status = OsRunCommand(command, limit);
    if (step == "finish") TerminateProcess(GetCurrentProcess(), 9);
    return status;
}

void SayWhatIsLeft() {
    const std::string watched = Variable("ROTALINE_STAND_IN_WATCH");
    if (watched.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, ".rotaline-%08lX-0000", static_cast<unsigned long>(GetCurrentProcessId()));
    const fs::path in = PathOf(watched) / name / "in";
    if (!fs::is_directory(in)) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(in)) {
        std::fprintf(stderr, "left in: %s\n", entry.path().filename().string().c_str());
    }
}

int32_t StandIn(const char* command, uint32_t limit) {
    ++commandCount;
    SayWhatIsLeft();
    OsRunCommandReplace(nullptr);
    const int at = std::atoi(Variable("ROTALINE_STAND_IN_AT").c_str());
    const int32_t status = at == 0 || at == commandCount ? Step(Variable("ROTALINE_STAND_IN_DO"), command, limit)
                                                         : OsRunCommand(command, limit);
    OsRunCommandReplace(StandIn);
    return status;
}

BOOL WINAPI FlushStandIn(HANDLE file) {
    const std::string step = Variable("ROTALINE_STAND_IN_DO");
    if (step == "kill-at-flush") TerminateProcess(GetCurrentProcess(), 9);
    static bool once = false;
    if (step == "ctrl-c-at-flush" && !once) {
        once = true;
        OsConsoleControl(CTRL_C_EVENT);
    }
    return FlushFileBuffers(file);
}

BOOL WINAPI MoveStandIn(LPCWSTR from, LPCWSTR to, DWORD flags) {
    const BOOL moved = MoveFileExW(from, to, flags);
    const std::wstring name = to;
    const bool gz = name.size() > 3 && name.compare(name.size() - 3, 3, L".gz") == 0;
    if (moved && gz && Variable("ROTALINE_STAND_IN_DO") == "kill-named") TerminateProcess(GetCurrentProcess(), 9);
    return moved;
}

void SayCount() { std::fprintf(stderr, "commands %d\n", commandCount); }

struct Installed {
    Installed() {
        OsRunCommandReplace(StandIn);
        OsFlushFileReplace(FlushStandIn);
        OsMoveFileReplace(MoveStandIn);
        std::atexit(SayCount);
    }
};

const Installed installed;

}  // namespace
