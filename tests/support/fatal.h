// Judging a child process that ended in a fatal stop.
#pragma once

#include <cstdint>
#include <string>

#include "child.h"

// The console text of a fatal stop: "\n\nABORT: ", the message, and the
// location "       (module/line)\n".
std::string FatalText(const std::string& message, const std::string& module, int line);

// Expects exit status 1 and exactly `before` followed by the fatal text.
// ExpectFatalAt names the line: the caller's own __LINE__ where the check, or
// the location a call records, is the test's. ExpectFatal takes the line the
// child printed, for a check inside the library whose line no test can know;
// that the check helpers name the right line is shown in test_check.cpp.
void ExpectFatal(const ChildResult& child, const std::string& message, const std::string& module,
                 const std::string& before = "");
void ExpectFatalAt(const ChildResult& child, const std::string& message, const std::string& module, int line,
                   const std::string& before = "");

// For a child whose output holds an address: the child reports the address
// on standard error, and the parent turns it into the text "%p" shows
// (capital hexadecimal digits, eight at least).
void ReportAddress(const void* address);
std::string ReportedAddressText(const ChildResult& child);
std::string AddressText(uintptr_t address);
