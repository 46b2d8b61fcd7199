// Running the real rotaline program, for tool-level tests.
#pragma once

#include <string>
#include <vector>

#include "child.h"
#include "rotaline/winmain.h"

// The rotaline program built beside this test program.
std::string ToolPath();

// Runs rotaline with the arguments (the program path comes first by itself).
ChildResult RunTool(const std::vector<std::string>& arguments);

// The settings of a run in this process that acts on every file of source
// (a count of 0) with target as its target folder: both named without their
// separator, which is added.
RunSettings EveryFileSettings(const std::string& source, const std::string& target);

// A run of rotaline that ended in a fatal stop after before (ExpectFatal),
// whose message standard error gives again after the program's name.
void ExpectToolFatal(const ChildResult& run, const std::string& message, const std::string& module,
                     const std::string& before = "");

// The first lines of an apply of the plan given as plan, whose text is
// planText, made of sourceFolder (absolute, without its separator): the plan
// with its dry run's time (the plan's time line, in UTC, the tests' zone),
// and the source folder. The TARGET line follows.
std::string PlanHeading(const std::string& plan, const std::string& planText, const std::string& sourceFolder);

// A plan's text with its last line, the checksum, made again for what is
// above it: an edit that only the reader's own checks can find.
std::string ResealedPlan(const std::string& planText);

// The exit status a run that printed output must end with: 2 when the source
// folder could not be listed or a file got a FAILED line, else 0.
int ExitStatusOf(const std::string& output);

// text with every from replaced by to (an empty from replaces nothing).
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// The system's text for why folder cannot be listed, as this process's own
// listing of it finds it: what rotaline says on standard error.
std::string ListingFailure(const std::string& folder);

// The usage text rotaline prints without options.
extern const char* const kUsageText;

// What rotaline prints after the Unknown command lines of fields that are no
// option, before it ends with status 1 and nothing done.
extern const char* const kRefusalText;
