// Facts about the platform a test program runs on, for the few tests whose
// meaning differs between platforms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child.h"

// True where a fatal notice goes to standard error (POSIX); false where it is
// a message box (Windows).
bool NoticeGoesToStandardError();

// True in the 32-bit Windows build.
bool BuiltForWindows();

// A name or path given in UTF-8 as the system's ANSI calls give it: on
// Windows in the ANSI code page, a character it lacks replaced by its
// best-fit look-alike or '?', as the folder listing does. Unchanged on POSIX.
std::string AnsiFromUtf8(const std::string& utf8);

// Runs a program (path first) with arguments in UTF-8 as a user types them:
// on Windows through the wide command line, so that a character the ANSI
// code page lacks reaches the program as itself (its ANSI command line then
// holds the system's best fit); RunProgram on POSIX.
ChildResult RunProgramAsTyped(const std::vector<std::string>& arguments);

// A folder (absolute, in UTF-8) in a form whose names the system takes
// exactly as given, so that names which differ in letter case only, or one
// that is another file's short name, can be made side by side: under Wine
// its Linux path (\\?\unix\...); the folder itself on POSIX. Empty on
// Windows itself, whose folders take such names for one.
std::filesystem::path VerbatimFolder(const std::string& folder);

// Runs a Linux shell command (/bin/sh -c script, then arguments as $0, $1,
// ...), each argument a path made Linux's own: the path itself on POSIX;
// under Wine its Linux path, and /bin/sh started through Wine's Z: drive.
// Its exit status, or -1 where it cannot be run (Windows itself).
ChildResult RunLinuxShell(const std::string& script, const std::vector<std::string>& paths);

// The command line that started this process's parent, in UTF-8. Empty on
// POSIX, where no process is started through a command line.
std::string ParentCommandLine();

// Keeps a file open, while it lives, so that no other process may open,
// move or delete it (a share mode of none, on Windows). POSIX has no such
// lock: there Held() is false and nothing is kept.
class ExclusiveOpen {
  public:
    explicit ExclusiveOpen(const std::string& path);
    ~ExclusiveOpen();
    ExclusiveOpen(const ExclusiveOpen&) = delete;
    ExclusiveOpen& operator=(const ExclusiveOpen&) = delete;
    bool Held() const { return held_; }

  private:
    std::intptr_t handle_ = 0;
    bool held_ = false;
};
