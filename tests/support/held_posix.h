// Runs of the real rotaline program that a test starts, holds at a known
// point, changes the folders under and kills (POSIX side of the test support).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Starts rotaline with its output into descriptor out and its standard error
// discarded; returns its process id.
pid_t StartTool(std::vector<std::string> arguments, int out);

// Waits for the process to end; its wait status.
int WaitFor(pid_t process);

// Waits until the process waits to write into a full pipe, as the kernel
// tells; where it cannot tell, a generous pause stands in.
void WaitUntilBlockedWriting(pid_t process);

// Whether the process holds a file open in folder: a copy in the making,
// which may have no name yet.
bool HoldsFileIn(pid_t process, const std::string& folder);

// Runs rotaline until its first line, which it writes once the listing is
// done, holds it there while change() alters the folders, then lets it
// finish; returns its whole output.
std::string RunChangedAfterListing(const std::vector<std::string>& arguments, const std::function<void()>& change);
