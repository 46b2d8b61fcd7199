// Judging log files: what a text becomes on disk, and which files a folder
// holds.
#pragma once

#include <string>
#include <vector>

// The bytes a log file holds for text: each newline is CR LF on Windows,
// where the log is written in the runtime's text mode.
std::string Stored(const std::string& text);

// The paths of every file below folder, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& folder);

// What the channel puts on standard error when a log file cannot be opened
// (notices kept off the screen): the title, the notice cut to 4095
// characters, and a newline.
std::string OpenFailureNotice(const std::string& path, int error, const std::string& text);

// What the channel puts there for the first failed write or commit of a log
// file: what (write or commit), the path and the error number.
std::string WriteFailureNotice(const std::string& what, const std::string& path, int error);

// What the channel puts there when the log has no place: the program's own
// path could not be had, and no log goes to the current folder instead.
extern const char* const kNoPlaceNotice;

// What it puts there when an installed program's log has no place: its user
// has no absolute XDG_STATE_HOME or HOME.
extern const char* const kNoInstalledPlaceNotice;
