#include "tool.h"

#include "quarnel/os/os.h"

std::string ToolPath() {
    const std::string self = SelfPath();
    return self.substr(0, self.find_last_of(std::string(1, kOsPathSeparator) + "/") + 1) + ROTALINE_TOOL_FILE_NAME;
}

ChildResult RunTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{ToolPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command);
}

int ExitStatusOf(const std::string& output) {
    const bool failed = output.rfind("Error opening directory '", 0) == 0 || output.rfind("FAILED -> ", 0) == 0 ||
                        output.find("\nFAILED -> ") != std::string::npos;
    return failed ? 2 : 0;
}

const char* const kUsageText =
    "\nVarnholt Rotaline version 1.02 (Release)\n"
    "The latest version can always be found at https://rotaline.example.org/\n"
    "\nUsage:   ROTALINE [options]\n"
    "Options:   /TARGET [path]      Destination for files\n"
    "           /SOURCE [path]      Source for files (def: current)\n"
    "           /COUNT [number]     Number of files to leave (def: 1)\n"
    "           /JUSTCOPY           Copies the files (does not move)\n"
    "           /MOVEOLD            Move older files first (default)\n"
    "           /MOVENEW            Move newer files first\n"
    "           /DELETE             Don't move or copy, just delete\n"
    "           /TEST               Nothing actually changes\n"
    "           /MATCH [pattern]    Only files whose names match (def: all)\n"
    "           /AGE [days]         Leave files newer than this (def: 0)\n"
    "           /KEEPSIZE [size]    Leave files up to this total size (def: 0)\n";

const char* const kRefusalText =
    "Nothing was done: each Unknown command above is neither an option nor an option's value.\n"
    "A value that holds blanks goes in double quotes (/SOURCE \"my logs\"); --help or /? lists the options.\n";
