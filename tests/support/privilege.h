// Running a child scenario or a program as an unprivileged user, for tests of
// permission failures: CI runs the tests as root, and root passes every
// permission check.
//
// When the tests run as root, the child is forked, drops its supplementary
// groups, takes group and user id kUnprivilegedId (nobody) and then execs the
// program; under any other user the program runs as that user, who is
// already unprivileged, and who may own the folders a test made. So a test
// denies what it tests to the owner as well as to everyone else.
//
// Run as root, a program the unprivileged user cannot reach (a build under
// /root or another private home) runs from a copy of it in a temporary folder
// every user may search; a program that is reachable runs where it is, so a
// test may rely on the folder it put the program in. The folders a test hands
// the child must be reachable by that user: the system's temporary folder
// (where TempFolder makes them) is.
//
// Use:
//   if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
//   const ChildResult listed = RunChildUnprivileged("ListFolder", {folder});
//   const ChildResult run = RunProgramUnprivileged({ToolPath(), "/Source", folder, "/Test"});
//
// A test that needs root for something else (a mount) skips under another
// user with PermissionSkipReason("... needs root (...)").
//
// CI runs as root with ROTALINE_PERMISSION_TESTS=required in its
// environment: there no permission test may skip, and a test that would
// skip fails with its reason instead.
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

// The reason a permission test cannot run, to skip with. Where permission
// tests are required (as root in CI), the test also fails with it.
std::string PermissionSkipReason(const std::string& reason);

// RunProgram as an unprivileged user (program path first). When the user
// cannot be taken or the program not started as it, status is 127 and err
// says which step failed.
ChildResult RunProgramUnprivileged(const std::vector<std::string>& arguments);

// RunChild as an unprivileged user.
ChildResult RunChildUnprivileged(const std::string& name, const std::vector<std::string>& arguments = {});
