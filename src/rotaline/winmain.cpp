#include "winmain.h"

#include <initializer_list>

#include "apply.h"
#include "name_match.h"
#include "quarnel/check.h"
#include "quarnel/cmdline.h"
#include "quarnel/diag.h"
#include "quarnel/entry.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"
#include "report.h"
#include "scan.h"
#include "shown_name.h"

namespace {

const char kModule[] = "winmain";

const char kProduct[] = "Rotaline";
const char kBuildKind[] = "Release";
const char kWebAddress[] = "https://rotaline.example.org/";

// --- Options --------------------------------------------------------------

// What follows an option word on the command line.
enum class OptionValue { kNone, kNumber /* a count, days or a size */, kPattern, kFolder, kFile, kMetricsFile };

struct OptionWord {
    const char* word;
    OptionValue value;
    // value is the next field, whole ("" for kNone); option is the field as given.
    void (*apply)(RunSettings* settings, const char* value, const char* option);
};

// A value too long is refused instead of being cut to a path that may name
// another, existing folder, or a pattern that matches other files. what names
// the value in the message.
void CheckLength(const char* value, const char* what, const char* option) {
    const int32_t length = StrLength(value);
    if (length >= kFieldCapacity) {
        CheckFail(kModule, __LINE__, "%s of %s too long (%d characters, at most %d)\n", what, option, length,
                  kFieldCapacity - 1);
    }
}

void ReadFolder(const char* value, const char* option, char* folder) {
    CheckLength(value, "Folder", option);
    StrCopy(folder, value);
    PathNormalize(folder, kPathEndWithSeparator);
}

// A typo must not become "keep nothing" or another count: only a whole
// number in the 32-bit range is a count.
void SetCount(RunSettings* settings, const char* value, const char*) {
    if (!StrToInt32Checked(value, &settings->Count)) {
        ShownName shown;
        CheckFail(kModule, __LINE__, "Count value [%s] is not a number from -2147483648 to 2147483647\n",
                  ShowName(value, &shown));
    }
}

// Days are a whole number: "7d" or "1O" must not become another age.
void SetAge(RunSettings* settings, const char* value, const char*) {
    int32_t days = 0;
    if (!StrToInt32Checked(value, &days) || days < 0 || days > kMostAgeDays) {
        ShownName shown;
        CheckFail(kModule, __LINE__, "Age value [%s] is not a whole number of days from 0 to %d\n",
                  ShowName(value, &shown), kMostAgeDays);
    }
    settings->Age = days;
}

// The power of two a size's suffix stands for; -1 for no suffix of a size.
int32_t SizeSuffixShift(char suffix) {
    switch (suffix) {
        case 'K':
        case 'k':
            return 10;
        case 'M':
        case 'm':
            return 20;
        case 'G':
        case 'g':
            return 30;
        case 'T':
        case 't':
            return 40;
        default:
            return -1;
    }
}

// A size is refused rather than read as another one: "1.5G" must not keep
// 1 GiB, nor "10GB" 10 bytes. The value is read whole, so that no cut can
// leave a smaller number.
void SetKeepSize(RunSettings* settings, const char* value, const char*) {
    if (!KeepSizeOf(value, &settings->KeepSize)) {
        ShownName shown;
        CheckFail(kModule, __LINE__,
                  "KeepSize value [%s] is not a size: digits, with K, M, G or T after them for KiB, MiB, GiB or "
                  "TiB (1048576, 500M, 10G), at most %I64u bytes\n",
                  ShowName(value, &shown), kMostKeepSize);
    }
}

// A pattern picks names within the source folder; one with a separator
// would seem to reach into another folder, and matches no name.
void SetMatch(RunSettings* settings, const char* value, const char* option) {
    CheckLength(value, "Pattern", option);
    StrCopy(settings->Match, value);
    if (PatternHoldsSeparator(settings->Match, *OsAnsiCodePage())) {
        ShownName shown;
        CheckFail(kModule, __LINE__, "Pattern [%s] of %s holds a folder separator: it matches file names only\n",
                  ShowName(settings->Match, &shown), option);
    }
}

void ReadPlanFile(const char* value, const char* option, char* path) {
    CheckLength(value, "Plan file", option);
    StrCopy(path, value);
}

void SetPlan(RunSettings* settings, const char* value, const char* option) {
    ReadPlanFile(value, option, settings->Plan);
}

void SetApply(RunSettings* settings, const char* value, const char* option) {
    ReadPlanFile(value, option, settings->Apply);
}

// A level or a thread count is a whole number of its range: "6x" must not
// become another level.
int32_t NumberInRange(const char* value, const char* what, int32_t least, int32_t most) {
    int32_t number = 0;
    if (!StrToInt32Checked(value, &number) || number < least || number > most) {
        ShownName shown;
        CheckFail(kModule, __LINE__, "%s value [%s] is not a number from %d to %d\n", what, ShowName(value, &shown),
                  least, most);
    }
    return number;
}

void SetLevel(RunSettings* settings, const char* value, const char*) {
    settings->Level = NumberInRange(value, "Level", kLeastLevel, kMostLevel);
}

void SetThreads(RunSettings* settings, const char* value, const char*) {
    settings->Threads = NumberInRange(value, "Threads", 1, kMostThreads);
}

void SetMetrics(RunSettings* settings, const char* value, const char* option) {
    CheckLength(value, "Metrics file", option);
    StrCopy(settings->Metrics, value);
}

// "." and its spellings ("./", "sub/..") normalise to nothing, which for the
// target would read as none given: they name the current folder.
void SetTarget(RunSettings* settings, const char* value, const char* option) {
    ReadFolder(value, option, settings->Target);
    if (settings->Target[0] == '\0') TextFormat(settings->Target, kFolderCapacity, ".%c", kOsPathSeparator);
}

void SetSource(RunSettings* settings, const char* value, const char* option) {
    ReadFolder(value, option, settings->Source);
}

constexpr OptionWord kOptionWords[] = {
    {"MoveOld", OptionValue::kNone, [](RunSettings* s, const char*, const char*) { s->Order = kOrderMoveOld; }},
    {"MoveNew", OptionValue::kNone, [](RunSettings* s, const char*, const char*) { s->Order = kOrderMoveNew; }},
    {"Delete", OptionValue::kNone, [](RunSettings* s, const char*, const char*) { s->Delete = 1; }},
    {"JustCopy", OptionValue::kNone, [](RunSettings* s, const char*, const char*) { s->JustCopy = 1; }},
    {"Test", OptionValue::kNone, [](RunSettings* s, const char*, const char*) { s->Test = 1; }},
    {"Count", OptionValue::kNumber, SetCount},
    {"Target", OptionValue::kFolder, SetTarget},
    {"Source", OptionValue::kFolder, SetSource},
    {"Match", OptionValue::kPattern, SetMatch},
    {"Age", OptionValue::kNumber, SetAge},
    {"KeepSize", OptionValue::kNumber, SetKeepSize},
    {"Plan", OptionValue::kFile, SetPlan},
    {"Apply", OptionValue::kFile, SetApply},
    {"Json", OptionValue::kNone, [](RunSettings* s, const char*, const char*) { s->Json = 1; }},
    {"Quiet", OptionValue::kNone, [](RunSettings* s, const char*, const char*) { s->Quiet = 1; }},
    {"Metrics", OptionValue::kMetricsFile, SetMetrics},
    {"Compress", OptionValue::kNone, [](RunSettings* s, const char*, const char*) { s->Compress = 1; }},
    {"Level", OptionValue::kNumber, SetLevel},
    {"Threads", OptionValue::kNumber, SetThreads},
};

// An option is a word of the table after one '/' or '-' that begins its field.
bool IsOptionMark(char c) { return c == '/' || c == '-'; }

const OptionWord* FindOption(const char* field) {
    if (!IsOptionMark(field[0])) return nullptr;
    for (const OptionWord& option : kOptionWords) {
        if (StrEqualNoCase(field + 1, option.word)) return &option;
    }
    return nullptr;
}

// The options /APPLY leaves room for: the plan holds every other one of its
// run, and these change no result.
bool GoesWithApply(const OptionWord* option) {
    for (const char* word : {"Apply", "Test", "Json", "Quiet", "Metrics", "Threads"}) {
        if (StrEqualNoCase(option->word, word)) return true;
    }
    return false;
}

// A plan is made by a dry run, and carried out by a run of its own.
void CheckPlanOptions(const RunSettings* settings, const char* notWithApply) {
    if (settings->Plan[0] != '\0' && settings->Apply[0] != '\0') {
        CheckFail(kModule, __LINE__, "/PLAN and /APPLY cannot be given together: a plan is made, then applied\n");
    }
    if (settings->Plan[0] != '\0' && settings->Test == 0) {
        CheckFail(kModule, __LINE__, "/PLAN needs /TEST: a plan is made by a dry run\n");
    }
    if (settings->Apply[0] != '\0' && notWithApply[0] != '\0') {
        CheckFail(kModule, __LINE__, "Option %s cannot be given with /APPLY: the plan holds the options of its run\n",
                  notWithApply);
    }
}

// The options of compression go with /COMPRESS (an apply's /THREADS with the
// plan's), and a deleted file is written nowhere.
void CheckCompressOptions(const RunSettings* settings) {
    if (settings->Compress != 0 && settings->Delete != 0) {
        CheckFail(kModule, __LINE__,
                  "/COMPRESS cannot be given with /DELETE: a file that is deleted is written nowhere\n");
    }
    if (settings->Compress == 0 && settings->Level != 0) {
        CheckFail(kModule, __LINE__, "/LEVEL needs /COMPRESS: it says how hard the files written are compressed\n");
    }
    if (settings->Compress == 0 && settings->Threads != 0 && settings->Apply[0] == '\0') {
        CheckFail(kModule, __LINE__, "/THREADS needs /COMPRESS: only compression runs on more than one thread\n");
    }
}

// Windows hands the program its command line as typed, where an empty value
// ("", or "%UNSET%" in a batch file) reads as one quote, which no name of
// that system holds. (POSIX refuses an empty argument before the options.)
bool IsEmptyValue(const char* value) {
    return value[0] == '\0' || (kOsHasRawCommandLine && value[0] == '"' && value[1] == '\0');
}

// A value spelled as an option is most likely an option whose own value was
// left out (/TARGET /TEST, /PLAN /DELETE, /MATCH $EMPTY /TEST): taken as a
// value, the run would go on without it, a dry run turned into a real one.
// The message gives spellings that name the same path, or a pattern that
// matches such names, without being an option word: a folder's two, a
// file's one (a relative path after "./", an absolute one with "/./" for its
// root), a pattern's one ('?' for the mark).
void RefuseOptionAsValue(const OptionWord& option, const char* value, const char* field) {
    char withSeparator[kFieldCapacity + 1];
    char samePath[kFieldCapacity + 2];
    TextFormat(withSeparator, sizeof withSeparator, "%s%c", value, kOsPathSeparator);
    if (value[0] == '-') {
        TextFormat(samePath, sizeof samePath, ".%c%s", kOsPathSeparator, value);
    } else {
        TextFormat(samePath, sizeof samePath, "%c.%c%s", value[0], kOsPathSeparator, value + 1);
    }
    if (option.value == OptionValue::kPattern) {
        CheckFail(kModule, __LINE__, "Pattern [%s] of %s is spelled as an option: to match such names, write ?%s\n",
                  value, field, value + 1);
    }
    if (option.value == OptionValue::kFile || option.value == OptionValue::kMetricsFile) {
        CheckFail(kModule, __LINE__, "%s [%s] of %s is spelled as an option: to name a file, write %s\n",
                  option.value == OptionValue::kFile ? "Plan file" : "Metrics file", value, field, samePath);
    }
    CheckFail(kModule, __LINE__, "Folder [%s] of %s is spelled as an option: to name a folder, write %s or %s\n", value,
              field, withSeparator, samePath);
}

// The checks every value of its kind gets, whichever option it belongs to.
void CheckValue(const OptionWord& option, const char* field, const char* value) {
    if (IsEmptyValue(value)) CheckFail(kModule, __LINE__, "Option %s has an empty value\n", field);
    if (option.value != OptionValue::kNumber && FindOption(value) != nullptr) RefuseOptionAsValue(option, value, field);
}

// Help and version: an option word after '/' or '-' ("/?", "-h", "/Help"),
// or the whole field in the GNU spelling ("--help").
struct RequestWord {
    const char* text;
    bool wholeField;
    RunRequest request;
};

constexpr RequestWord kRequestWords[] = {
    {"?", false, kRequestHelp},     {"h", false, kRequestHelp},          {"Help", false, kRequestHelp},
    {"--help", true, kRequestHelp}, {"Version", false, kRequestVersion}, {"--version", true, kRequestVersion},
};

RunRequest RequestOf(const char* field) {
    for (const RequestWord& entry : kRequestWords) {
        const bool found = entry.wholeField ? StrEqualNoCase(field, entry.text) != 0
                                            : IsOptionMark(field[0]) && StrEqualNoCase(field + 1, entry.text) != 0;
        if (found) return entry.request;
    }
    return kRequestRun;
}

// --- The run --------------------------------------------------------------

// Windows hands the program its command line in the ANSI code page, with a
// character the code page lacks best-fitted to a look-alike ("logO" for a
// folder typed with a Greek omega, a backslash for a yen sign under code page
// 932): a field the code page can only approximate would name another folder
// or pattern, or split the line elsewhere. Each field is held to what was
// typed.
void StopOnApproximatedField(const char* raw) {
    const int32_t field = CmdFirstFieldNotTyped(raw);
    if (field == 0) return;
    char read[kCommandLineCapacity];
    CmdFieldGet(raw, field, read, kCommandLineCapacity);
    ShownName shown;
    CheckFail(kModule, __LINE__,
              "Field %d of the command line holds a character that code page %u can only approximate: it reads as "
              "[%s]\n",
              field, OsAnsiCodePage()->number, ShowName(read, &shown));
}

// Copies the raw command line for the fields to be read from. A line that
// does not fit, or one that could not carry an argument unchanged, or one
// with a field the code page could only approximate, stops.
void CopyCommandLine(const char* raw, char* copy) {
    const int32_t length = StrLength(raw);
    if (length >= kCommandLineCapacity) {
        CheckFail(kModule, __LINE__, "Command line too long (%d characters, at most %d)\n", length,
                  kCommandLineCapacity - 1);
    }
    if (const int32_t lost = CmdArgumentLoss(); lost != 0) {
        CheckFail(kModule, __LINE__, "Argument %d cannot be passed on as given: it is empty or ends in a blank\n",
                  lost);
    }
    StopOnApproximatedField(raw);
    StrCopy(copy, raw);
}

// The usage (nothing after the program name, or help asked for), the
// version, or the options read and the scan run. Help and version win over
// every refusal, so they are looked for in the line as the system gives it,
// whatever its length. Returns the exit status.
int32_t Run(RunSettings* settings) {
    const char* raw = OsCommandLine();
    CheckPointer(raw, kModule);
    int32_t fieldCount = 0;
    CmdFieldCount(raw, &fieldCount);
    const RunRequest request = fieldCount < 2 ? kRequestHelp : FindRequest(raw, fieldCount);
    switch (request) {
        case kRequestHelp:
            PrintUsage();
            return kExitDone;
        case kRequestVersion:
            PrintVersion();
            return kExitDone;
        case kRequestRun:
            break;
    }
    char copy[kCommandLineCapacity];
    CopyCommandLine(raw, copy);
    UnknownFields unknown{};
    if (!ReadOptions(settings, copy, fieldCount, &unknown)) {
        ReportRefusal(&unknown);
        return kExitRefused;
    }
    const int32_t done = settings->Apply[0] != '\0' ? ApplyPlan(settings) : FolderScan(settings);
    return done == 1 ? kExitDone : kExitFailures;
}

}  // namespace

int32_t CurrentFolder(char* buffer, int32_t capacity) {
    CheckPointer(buffer, kModule);
    // One character stays free for the separator that normalisation adds. A
    // folder the system cannot give leaves the buffer empty, which names the
    // current folder by a relative path: the run goes on.
    OsCurrentFolder(buffer, capacity - 1);
    PathNormalize(buffer, kPathEndWithSeparator);
    return 1;
}

int32_t ResetSettings(RunSettings* settings) {
    CheckPointer(settings, kModule);
    *settings = RunSettings{};
    CurrentFolder(settings->Source, kFolderCapacity);
    settings->Order = kOrderMoveOld;
    settings->Count = 1;
    return 1;
}

RunRequest FindRequest(const char* commandLine, int32_t fieldCount) {
    CheckPointer(commandLine, kModule);
    RunRequest found = kRequestRun;
    char field[kFieldCapacity];
    // An option's value is its value, whatever it looks like.
    for (int32_t index = 1; index < fieldCount && CmdFieldGet(commandLine, index, field, kFieldCapacity);) {
        const OptionWord* option = FindOption(field);
        const RunRequest request = option == nullptr ? RequestOf(field) : kRequestRun;
        if (request == kRequestHelp) return kRequestHelp;
        if (request == kRequestVersion) found = kRequestVersion;
        index += option != nullptr && option->value != OptionValue::kNone ? 2 : 1;
    }
    return found;
}

namespace {

void NoteUnknown(const char* field, UnknownFields* unknown) {
    if (unknown == nullptr) return;
    if (unknown->count++ == 0) StrCopy(unknown->first, field);
}

}  // namespace

int32_t ReadOptions(RunSettings* settings, const char* commandLine, int32_t fieldCount, UnknownFields* unknown) {
    CheckPointer(settings, kModule);
    CheckPointer(commandLine, kModule);
    if (unknown != nullptr) *unknown = UnknownFields{};
    char field[kFieldCapacity];
    char notWithApply[kFieldCapacity] = "";  // the first option given that /APPLY does not take
    int32_t allKnown = 1;
    for (int32_t index = 1; index < fieldCount;) {
        if (!CmdFieldGet(commandLine, index, field, kFieldCapacity)) {
            DiagPrint("Couldn't get field (%d)\n", index);
            break;
        }
        const OptionWord* option = FindOption(field);
        if (option == nullptr) {
            const int32_t switchWord = DiagIsSwitchField(field);
            ReportUnknownCommand(field, switchWord);
            if (!switchWord) {
                allKnown = 0;
                NoteUnknown(field, unknown);
            }
            ++index;
            continue;
        }
        if (!GoesWithApply(option) && notWithApply[0] == '\0') StrCopy(notWithApply, field);
        if (option->value == OptionValue::kNone) {
            option->apply(settings, "", field);
            ++index;
            continue;
        }
        // A value option as the last field would act with an empty value.
        if (index + 1 >= fieldCount) CheckFail(kModule, __LINE__, "Option %s needs a value\n", field);
        char value[kCommandLineCapacity];
        CmdFieldGet(commandLine, index + 1, value, kCommandLineCapacity);
        CheckValue(*option, field, value);
        option->apply(settings, value, field);
        index += 2;
    }
    if (allKnown) {
        CheckPlanOptions(settings, notWithApply);
        CheckCompressOptions(settings);
    }
    return allKnown;
}

int32_t KeepSizeOf(const char* text, uint64_t* bytes) {
    CheckPointer(text, kModule);
    CheckPointer(bytes, kModule);
    if (*text < '0' || *text > '9') return 0;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const auto digit = static_cast<uint64_t>(*text - '0');
        if (value > (kMostKeepSize - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    const int32_t shift = *text == '\0' ? 0 : SizeSuffixShift(*text++);
    if (shift < 0 || *text != '\0' || value > kMostKeepSize >> shift) return 0;
    *bytes = value << shift;
    return 1;
}

int32_t PrintVersion() {
    DiagPrint("Varnholt %s version %s (%s)\n", kProduct, kToolVersion, kBuildKind);
    return 1;
}

namespace {

// The block that closes the usage, after every option line: the words that
// are no options, what the exit status says and where the manual is.
void PrintUsageEnd() {
    static const char* const kEnd[] = {
        "\nHelp:      --help, -h, /? or /HELP; the version: --version or /VERSION\n",
        "Switches:  -debug -unique -timestamp -append -cachewrites -perthread\n",
        "           -window -externalprint (the log file, anywhere on the line)\n",
        "Exit:      0 done, 1 nothing done (refused line or fatal stop),\n",
        "           2 a FAILED line, a source not listed, a lost line of output\n",
        "           or a metrics file not written\n",
    };
    for (const char* line : kEnd) DiagPrint(line);
    DiagPrint(kOsManualIsText ? "Manual:    rotaline.txt, beside rotaline.exe\n" : "Manual:    see rotaline(1)\n");
}

}  // namespace

int32_t PrintUsage() {
    DiagPrint("\n");
    PrintVersion();
    DiagPrint("The latest version can always be found at %s\n", kWebAddress);
    static const char* const kUsage[] = {
        "\nUsage:   ROTALINE [options]\n",
        "Options:   /TARGET [path]      Destination for files\n",
        "           /SOURCE [path]      Source for files (def: current)\n",
        "           /COUNT [number]     Number of files to leave (def: 1)\n",
        "           /JUSTCOPY           Copies the files (does not move)\n",
        "           /MOVEOLD            Move older files first (default)\n",
        "           /MOVENEW            Move newer files first\n",
        "           /DELETE             Don't move or copy, just delete\n",
        "           /TEST               Nothing actually changes\n",
        "           /MATCH [pattern]    Only files whose names match (def: all)\n",
        "           /AGE [days]         Leave files newer than this (def: 0)\n",
        "           /KEEPSIZE [size]    Leave files up to this total size (def: 0)\n",
        "           /PLAN [file]        Write the dry run as a plan (with /TEST)\n",
        "           /APPLY [file]       Carry out a plan and nothing else\n",
        "           /JSON               Print one JSON object per line\n",
        "           /QUIET              Print only failures and the DONE line\n",
        "           /METRICS [file]     Write the run's metrics for Prometheus\n",
        "           /COMPRESS           Write what is moved or copied as NAME.gz\n",
        "           /LEVEL [number]     Compression level, 1 to 9 (def: 6)\n",
        "           /THREADS [number]   Threads that compress (def: one per core)\n",
    };
    for (const char* line : kUsage) DiagPrint(line);
    PrintUsageEnd();
    return 1;
}

namespace {

// What a run's command line asks of standard output (/JSON, /QUIET), read as
// the options are, before anything is printed; the text form for the usage,
// help and the version.
ReportForm FindReportForm(const char* commandLine) {
    ReportForm form{0, 0};
    if (commandLine == nullptr) return form;
    int32_t fieldCount = 0;
    CmdFieldCount(commandLine, &fieldCount);
    if (fieldCount < 2 || FindRequest(commandLine, fieldCount) != kRequestRun) return form;
    char field[kFieldCapacity];
    for (int32_t index = 1; index < fieldCount && CmdFieldGet(commandLine, index, field, kFieldCapacity);) {
        const OptionWord* option = FindOption(field);
        if (option != nullptr && StrEqualNoCase(option->word, "Json")) form.json = 1;
        if (option != nullptr && StrEqualNoCase(option->word, "Quiet")) form.quiet = 1;
        index += option != nullptr && option->value != OptionValue::kNone ? 2 : 1;
    }
    return form;
}

}  // namespace

int32_t ToolMain(OsHandle, OsHandle, const char* commandLine, int32_t) {
    DiagSetProgramName("rotaline");
    uint32_t flags = 0;
    DiagSwitches(&flags, commandLine);
    // Known before the channel starts, so that nothing but the report's own
    // lines reaches standard output under /JSON or /QUIET, the library's
    // banner included.
    const ReportForm form = FindReportForm(commandLine);
    DiagStartup("debug.log", flags | kDiagConsole | kDiagNoNotice | ReportChannelFlags(form));
    ReportBegin(form);
    MemStartup(kMemNoLimit);

    RunSettings settings;
    ResetSettings(&settings);

    const int32_t status = Run(&settings);

    MemShutdown();
    DiagShutdown();
    // Lines that did not reach standard output, or a metrics file that could
    // not be written, leave the run's caller without its report: as bad as a
    // file that could not be acted on.
    const bool reportLost = DiagConsoleFailed() != 0 || ReportMetricsFailed() != 0;
    return status == kExitDone && reportLost ? kExitFailures : status;
}
