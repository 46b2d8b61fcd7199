// Running the real rotaline program, for tool-level tests.
#pragma once

#include <string>
#include <vector>

#include "child.h"

// The rotaline program built beside this test program.
std::string ToolPath();

// Runs rotaline with the arguments (the program path comes first by itself).
ChildResult RunTool(const std::vector<std::string>& arguments);

// The usage text rotaline prints without options.
extern const char* const kUsageText;
