#include "tool.h"

#include <gtest/gtest.h>

#include <ctime>

#include "fatal.h"
#include "quarnel/os/os.h"
#include "quarnel/sha256.h"
#include "quarnel/strings.h"

std::string ToolPath() {
    const std::string self = SelfPath();
    return self.substr(0, self.find_last_of(std::string(1, kOsPathSeparator) + "/") + 1) + ROTALINE_TOOL_FILE_NAME;
}

ChildResult RunTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{ToolPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command);
}

RunSettings EveryFileSettings(const std::string& source, const std::string& target) {
    RunSettings settings;
    ResetSettings(&settings);
    StrCopyN(settings.Source, (source + kOsPathSeparator).c_str(), kFolderCapacity);
    StrCopyN(settings.Target, (target + kOsPathSeparator).c_str(), kFolderCapacity);
    settings.Count = 0;
    return settings;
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

void ExpectToolFatal(const ChildResult& run, const std::string& message, const std::string& module,
                     const std::string& before) {
    ExpectFatal(run, message, module, before);
    EXPECT_EQ(run.err, "rotaline: " + message);
}

std::string PlanHeading(const std::string& plan, const std::string& planText, const std::string& sourceFolder) {
    const std::size_t at = planText.find("\ntime\t") + 6;
    const auto made = static_cast<std::time_t>(std::stoll(planText.substr(at, planText.find('\n', at) - at)));
    char when[32];
    std::strftime(when, sizeof when, "%m/%d/%Y %H:%M:%S", std::gmtime(&made));
    return "PLAN   -> " + std::string(when) + " [" + plan + "]\nSOURCE -> [" + sourceFolder + kOsPathSeparator + "]\n";
}

std::string ResealedPlan(const std::string& planText) {
    const std::string text = planText.substr(0, planText.rfind("sha256\t"));
    uint8_t digest[kSha256Size];
    Sha256Of(text.data(), text.size(), digest);
    char hex[kSha256HexCapacity];
    Sha256Hex(digest, hex);
    return text + "sha256\t" + hex + "\n";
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
    "           /METRICS [file]     Write the run's metrics for Prometheus\n"
    "           /COMPRESS           Write what is moved or copied as NAME.gz\n"
    "           /LEVEL [number]     Compression level, 1 to 9 (def: 6)\n"
    "           /THREADS [number]   Threads that compress (def: one per core)\n";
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
