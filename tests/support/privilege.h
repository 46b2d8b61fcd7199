// Running a child scenario or a program as an unprivileged user, for tests of
// permission failures: CI runs the tests as root, and root passes every
// permission check.
//
// When the tests run as root, the child is forked, drops its supplementary
// groups, takes group and user id kUnprivilegedId (nobody) and then execs the
// program; under any other user the program runs as that user, who is
// already unprivileged. The program, the folders on its path and every
// folder it works in must be reachable by that user: the test programs'
// build folder and the system's temporary folder usually are; a build under
// a private home folder is not.
//
// Use:
//   if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
//   const ChildResult listed = RunChildUnprivileged("ListFolder", {folder});
//   const ChildResult run = RunProgramUnprivileged({ToolPath(), "/Source", folder, "/Test"});
//
// The Windows build has no user to drop to: the skip reason says so, and the
// runs give status 127 with the reason on err.
#pragma once

#include <string>
#include <vector>

#include "child.h"

inline constexpr int kUnprivilegedId = 65534;

// Empty when a child can be run as an unprivileged user (tried once per
// process, by running a child of this test program that way); otherwise
// why not, for GTEST_SKIP.
std::string UnprivilegedSkipReason();

// RunProgram as an unprivileged user (program path first). When the user
// cannot be taken or the program not started as it, status is 127 and err
// says which step failed.
ChildResult RunProgramUnprivileged(const std::vector<std::string>& arguments);

// RunChild as an unprivileged user.
ChildResult RunChildUnprivileged(const std::string& name, const std::vector<std::string>& arguments = {});
