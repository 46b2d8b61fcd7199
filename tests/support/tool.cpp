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

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The listing's own pattern of a folder that ends in its separator.
std::string ListingFailure(const std::string& folder) {
    OsFindData entry = {};
    OsFind* search = OsFindFirst((folder + "*").c_str(), &entry);
    const int32_t error = OsLastError();
    if (search != nullptr) {
        OsFindClose(search);
        return "(" + folder + " can be listed)";
    }
    char text[256] = "";
    OsErrorText(error, text, sizeof text);
    return text;
}

int ExitStatusOf(const std::string& output) {
    const bool failed = output.rfind("Error opening directory ", 0) == 0 || output.rfind("FAILED -> ", 0) == 0 ||
                        output.find("\nFAILED -> ") != std::string::npos;
    return failed ? 2 : 0;
}

namespace {

// The usage's own lines, then the block that closes it (after every option
// line), which ends where the platform's manual is.
const char kUsageLines[] =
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
    "           /KEEPSIZE [size]    Leave files up to this total size (def: 0)\n"
    "           /PLAN [file]        Write the dry run as a plan (with /TEST)\n"
    "           /APPLY [file]       Carry out a plan and nothing else\n"
    "           /JSON               Print one JSON object per line\n"
    "           /QUIET              Print only failures and the DONE line\n"
    "           /METRICS [file]     Write the run's metrics for Prometheus\n";
const char kUsageEnd[] =
    "\nHelp:      --help, -h, /? or /HELP; the version: --version or /VERSION\n"
    "Switches:  -debug -unique -timestamp -append -cachewrites -perthread\n"
    "           -window -externalprint (the log file, anywhere on the line)\n"
    "Exit:      0 done, 1 nothing done (refused line or fatal stop),\n"
    "           2 a FAILED line, a source not listed, a lost line of output\n"
    "           or a metrics file not written\n";
const std::string kUsageWhole =
    std::string(kUsageLines) + kUsageEnd +
    (kOsManualIsText ? "Manual:    rotaline.txt, beside rotaline.exe\n" : "Manual:    see rotaline(1)\n");

}  // namespace

const char* const kUsageText = kUsageWhole.c_str();

const char* const kRefusalText =
    "Nothing was done: each Unknown command above is neither an option nor an option's value.\n"
    "A value that holds blanks goes in double quotes (/SOURCE \"my logs\"); --help or /? lists the options.\n";
