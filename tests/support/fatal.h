// Judging a child process that ended in a fatal stop.
#pragma once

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
