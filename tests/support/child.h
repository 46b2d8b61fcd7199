// Child processes for tests: fatal stops end the process, so they are run in
// a child and judged by their exact output and exit status.
//
// A scenario is a function of the test program, registered by name with
// CHILD_SCENARIO; RunChild starts the test program again to run only that
// scenario (its main sees "--child NAME") and collects what it wrote.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
    int status = -1;  // exit status; 128 + signal number when killed by one
};

using ChildBody = void (*)();

bool RegisterChildScenario(const char* name, ChildBody body);

#define CHILD_SCENARIO(name)                                                                                        \
    static void ChildScenario_##name();                                                                             \
    [[maybe_unused]] static const bool childRegistered_##name = RegisterChildScenario(#name, ChildScenario_##name); \
    static void ChildScenario_##name()

// Runs the named scenario in a child process of this test program, with
// arguments after its name for the scenario to read with ChildArguments. They
// travel through the system's argument vector: keep them free of quotes.
ChildResult RunChild(const std::string& name, const std::vector<std::string>& arguments = {});

// In a scenario: the arguments its RunChild call gave after the name.
const std::vector<std::string>& ChildArguments();

// The command line that runs the named scenario: this program, "--child",
// the name and the arguments.
std::vector<std::string> ChildCommand(const std::string& name, const std::vector<std::string>& arguments);

// Runs a program with arguments (program path first) and waits for it.
ChildResult RunProgram(const std::vector<std::string>& arguments);

// Where RunProgramTo sends the program's standard output; out stays empty
// for all but kCollected.
enum class ChildOutput {
    kCollected,          // as RunProgram
    kFullDevice,         // POSIX: /dev/full, where every write fails (ENOSPC)
    kClosedPipe,         // a pipe whose reading end is closed before the program starts
    kClosedPipeIgnored,  // POSIX: the same, with SIGPIPE ignored, so a write fails (EPIPE)
    kClosed,             // none at all, nor a standard input: POSIX descriptors 0 and 1 closed, as <&- >&-
                         // leave them (Windows: no output handle)
};
ChildResult RunProgramTo(const std::vector<std::string>& arguments, ChildOutput output);

// For the test program's main: runs a scenario when the arguments ask for
// one and returns true (the caller then exits with status 0).
bool RunChildIfAsked(int argc, char** argv);

// The path of this test program's own file.
std::string SelfPath();
