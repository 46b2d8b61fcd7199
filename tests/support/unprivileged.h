// Running a program as a user that permissions bind, for tests of permission
// failures: CI runs as root, and root passes every permission check.
#pragma once

#include <string>
#include <vector>

#include "child.h"

// True when RunProgramUnprivileged works here; otherwise false with the reason
// (for GTEST_SKIP).
bool CanRunUnprivileged(std::string* reason);

// Runs a program (path first) and waits for it, as the user "nobody" (user
// and group 65534, no supplementary groups) when this process is root, else
// as this process's own user. Whatever it touches must be reachable by that
// user.
ChildResult RunProgramUnprivileged(const std::vector<std::string>& arguments);
