// Judging a child process that ended in a fatal stop.
#pragma once

#include <cstdint>
#include <string>

#include "child.h"

// The console text of a fatal stop: "\n\nABORT: ", the message, and the
// location "       (module/line)\n".
std::string FatalText(const std::string& message, const std::string& module, int line);

// Expects exit status 1 and exactly `before` followed by the fatal text. The
// line is the one the child printed (the place of a check inside the library);
// ExpectFatalAt names it when the test knows it.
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
