#include "report.h"

#include <cstring>

#include "metrics.h"
#include "quarnel/check.h"
#include "quarnel/diag.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"
#include "report_json.h"
#include "shown_name.h"

namespace {

const char kModule[] = "report";

const char kRefusalFirst[] =
    "Nothing was done: each Unknown command above is neither an option nor an option's value.\n";
const char kRefusalSecond[] =
    "A value that holds blanks goes in double quotes (/SOURCE \"my logs\"); --help or /? lists the options.\n";

// The report's state, process-wide as the channel's is: a fatal stop reads it.
struct ReportState {
    ReportForm form;
    int64_t started;  // the run's start, seconds since 1970 UTC
    // From ReportStart on: the run's folders and its metrics file.
    int32_t running;
    char sourceFolder[kActionPathCapacity];  // absolute where it can be had
    char targetFolder[kActionPathCapacity];  // absolute; empty without a target
    char metrics[kFieldCapacity];            // empty: none
    ReportTally tally;
    int32_t compress;  // the run's /COMPRESS
    int32_t test;      // a dry run
    int32_t failures;  // FAILED lines and a folder that could not be listed
    int32_t unlisted;
    int32_t metricsFailed;
};

ReportState state;

// Whether a line reaches the console: every one, except that /QUIET keeps
// those that need no reader off it.
bool OnConsole(bool needsReader) { return state.form.quiet == 0 || needsReader; }

bool JsonWanted(bool needsReader) { return state.form.json != 0 && OnConsole(needsReader); }

// A text line: the log always gets it, and the console in the text form
// (both through DiagPrint), or under /QUIET alone when it needs a reader.
template <class... Values>
void TextLine(bool needsReader, const char* format, const Values&... values) {
    DiagPrint(format, values...);
    if (state.form.json != 0 || state.form.quiet == 0 || !needsReader) return;
    char line[kDiagTextCapacity];
    TextFormat(line, kDiagTextCapacity, format, values...);
    DiagConsoleLine(line);
}

// The metrics file, for a run whose folders are known; null when none is
// asked for or it was written, else why not (also on standard error).
const char* WriteMetrics(int32_t status) {
    if (state.running == 0 || state.metrics[0] == '\0') return nullptr;
    const MetricsRun run{state.sourceFolder, &state.tally, status, OsClockNow()};
    const char* why = MetricsWrite(state.metrics, &run);
    if (why == nullptr) return nullptr;
    state.metricsFailed = 1;
    ShownName shown;
    DiagPrintError("rotaline: cannot write the metrics file %s: %s\n", QuoteName(state.metrics, &shown), why);
    return why;
}

// A fatal stop: its text went to the log, and in the text form to the
// console; /JSON and /QUIET give the console their own form of it.
void OnFatalStop(const DiagFatalStop* stop) {
    if (state.form.json != 0) {
        DiagConsoleLine(JsonFatalLine(stop));
    } else if (state.form.quiet != 0) {
        DiagConsoleLine(stop->text);
    }
    WriteMetrics(kExitRefused);
}

// The run's folders as the actions hold them, absolute; as given where they
// have no absolute form (POSIX: the current folder cannot be read).
void TakeFolders(const ActionPlan* actions) {
    ActionFolders folders;
    const int32_t absolute = ActionPlanFolders(actions, &folders);
    StrCopyN(state.sourceFolder, absolute ? folders.source : actions->source, kActionPathCapacity);
    StrCopyN(state.targetFolder, absolute ? folders.target : actions->target, kActionPathCapacity);
}

// verb: the line's first word and its padding ("MOVE   "); how: what
// follows the name, if anything.
void PrintRecordLine(const char* verb, const ReportFile* file) {
    CalendarMinute time{};
    RecordShownTime(file->record, &time);
    ShownName shown;
    ShownName shownAs;
    const char* how = "";
    // A file whose compressed name would not fit shows as it is: its FAILED
    // line says why.
    const bool as = file->packing == kReportCompressed && file->landsAs != nullptr;
    if (as) {
        how = "] as [";
    } else if (file->packing == kReportAlreadyCompressed) {
        how = file->verdict == kReportSkip ? "] already compressed" : "] as it is: already compressed";
    }
    TextLine(false, "%s-> %.2d/%.2d/%.4d %.2d:%.2d [%s%s%s%s\n", verb, time.month, time.day,
             static_cast<int32_t>(time.year), time.hour, time.minute, ShowName(file->record->Name, &shown),
             how[0] == '\0' ? "]" : how, as ? ShowName(file->landsAs, &shownAs) : "", as ? "]" : "");
}

uint64_t AddHolding(uint64_t total, uint64_t more) { return more > UINT64_MAX - total ? UINT64_MAX : total + more; }

// Sizes add up to a total that holds at its largest value instead of
// wrapping to a small one (sparse files can be that long).
void Count(const ReportFile* file) {
    state.tally.files[file->verdict][file->result] += 1;
    if (file->result == kReportFailed) return;
    uint64_t& bytes = state.tally.bytes[file->verdict];
    bytes = AddHolding(bytes, file->record->Size);
    if (file->packing != kReportCompressed) return;
    state.tally.compressedFrom = AddHolding(state.tally.compressedFrom, file->record->Size);
    state.tally.compressedTo = AddHolding(state.tally.compressedTo, file->compressedBytes);
}

}  // namespace

uint32_t ReportChannelFlags(ReportForm form) { return form.json != 0 || form.quiet != 0 ? kDiagConsoleApart : 0; }

void ReportBegin(ReportForm form) {
    state = ReportState{};
    state.form = form;
    state.started = OsClockNow();
    DiagSetFatalHook(OnFatalStop);
}

void ReportUnknownCommand(const char* field, int32_t switchWord) {
    CheckPointer(field, kModule);
    ShownName shown;
    TextLine(switchWord == 0, "Unknown command [%s]\n", ShowName(field, &shown));
    if (JsonWanted(switchWord == 0)) DiagConsoleLine(JsonUnknownCommandLine(field, switchWord));
}

void ReportRefusal(const UnknownFields* unknown) {
    CheckPointer(unknown, kModule);
    TextLine(true, kRefusalFirst);
    TextLine(true, kRefusalSecond);
    if (JsonWanted(true)) {
        char text[sizeof kRefusalFirst + sizeof kRefusalSecond];
        const int32_t length = TextFormat(text, sizeof text, "%s%s", kRefusalFirst, kRefusalSecond);
        text[length - 1] = '\0';  // the object holds the two lines without the last line end
        DiagConsoleLine(JsonRefusedLine(text));
    }
    ShownName shown;
    const char* first = ShowName(unknown->first, &shown);
    if (unknown->count > 1) {
        DiagPrintError("rotaline: Unknown command [%s] and %d more: nothing was done\n", first, unknown->count - 1);
    } else {
        DiagPrintError("rotaline: Unknown command [%s]: nothing was done\n", first);
    }
}

void ReportStart(const RunSettings* options, const ActionPlan* actions, const int64_t* planStarted) {
    CheckPointer(options, kModule);
    CheckPointer(actions, kModule);
    state.tally = ReportTally{};
    state.compress = options->Compress;
    state.test = options->Test;
    state.failures = 0;
    state.unlisted = 0;
    StrCopy(state.metrics, options->Metrics);
    if (state.form.json != 0 || state.metrics[0] != '\0') TakeFolders(actions);
    state.running = 1;
    if (!JsonWanted(false)) return;
    const JsonStartFacts start{options, state.sourceFolder,
                               state.targetFolder[0] != '\0' ? state.targetFolder : nullptr, state.started,
                               planStarted};
    DiagConsoleLine(JsonStartLine(&start));
}

void ReportPlan(const char* plan, int64_t planStarted, const char* source) {
    CheckPointer(plan, kModule);
    CheckPointer(source, kModule);
    OsClockTime made{};
    OsClockLocal(planStarted, &made);
    ShownName shownPlan;
    TextLine(false, "PLAN   -> %.2d/%.2d/%.4d %.2d:%.2d:%.2d [%s]\n", made.month, made.day, made.year, made.hour,
             made.minute, made.second, ShowName(plan, &shownPlan));
    ShownName shownSource;
    TextLine(false, "SOURCE -> [%s]\n", ShowName(source, &shownSource));
}

void ReportTarget(const char* target) {
    CheckPointer(target, kModule);
    ShownName shown;
    TextLine(false, "TARGET -> [%s]\n", ShowName(target, &shown));
}

void ReportUnlisted(const char* source, const char* why) {
    CheckPointer(source, kModule);
    CheckPointer(why, kModule);
    ++state.failures;
    state.unlisted = 1;
    ShownName shown;
    TextLine(true, "Error opening directory %s\n", QuoteName(source, &shown));
    if (JsonWanted(true)) DiagConsoleLine(JsonUnlistedLine(source, why));
}

ReportVerdict ReportVerdictOf(ActionKind kind) {
    switch (kind) {
        case kActionCopy:
            return kReportCopy;
        case kActionDelete:
            return kReportDelete;
        default:
            return kReportMove;
    }
}

const char* ReportVerdictName(int32_t verdict) {
    static const char* const kNames[kReportVerdicts] = {"skip", "move", "copy", "delete"};
    return verdict >= 0 && verdict < kReportVerdicts ? kNames[verdict] : "unknown";
}

const char* ReportResultName(int32_t result) {
    static const char* const kNames[kReportResults] = {"kept", "done", "failed", "planned"};
    return result >= 0 && result < kReportResults ? kNames[result] : "unknown";
}

void ReportFileDecided(const ReportFile* file) {
    CheckPointer(file, kModule);
    CheckPointer(file->record, kModule);
    switch (file->verdict) {
        case kReportSkip:
            PrintRecordLine("SKIP   ", file);
            break;
        case kReportDelete:
            PrintRecordLine("DELETE ", file);
            break;
        default:  // a copy has the line of a move
            PrintRecordLine("MOVE   ", file);
            break;
    }
}

void ReportFileEnded(const ReportFile* file) {
    CheckPointer(file, kModule);
    CheckPointer(file->record, kModule);
    Count(file);
    const bool failed = file->result == kReportFailed;
    if (failed) {
        CheckPointer(file->reason, kModule);
        ++state.failures;
        ShownName shown;
        TextLine(true, "FAILED -> [%s] %s\n", ShowName(file->record->Name, &shown), file->reason);
    }
    if (JsonWanted(failed)) {
        DiagConsoleLine(
            JsonFileLine(file, state.targetFolder[0] != '\0' ? state.targetFolder : nullptr, state.compress));
    }
}

void ReportSkip(const FileRecord* record) {
    const ReportFile file{kReportSkip, record, kReportKept, nullptr};
    ReportFileDecided(&file);
    ReportFileEnded(&file);
}

void ReportFolderFailed(const char* folder, const char* why) {
    CheckPointer(folder, kModule);
    CheckPointer(why, kModule);
    ++state.failures;
    ShownName shown;
    TextLine(true, "FAILED -> [%s] %s\n", ShowName(folder, &shown), why);
    if (JsonWanted(true)) DiagConsoleLine(JsonFolderFailedLine(folder, why));
}

namespace {

void PrintDone(int32_t done) {
    if (state.compress == 0) {
        TextLine(true, "DONE   -> %d moved\n", done);
        return;
    }
    char from[kReportSizeCapacity];
    char to[kReportSizeCapacity];
    ReportSizeText(state.tally.compressedFrom, from);
    if (state.test != 0) {
        TextLine(true, "DONE   -> %d moved, %s to compress\n", done, from);
    } else {
        TextLine(true, "DONE   -> %d moved, %s compressed to %s\n", done, from,
                 ReportSizeText(state.tally.compressedTo, to));
    }
}

const char* ActionWord(int32_t kind) {
    if (kind == kOsPrivateCopy) return "copy";
    if (kind == kOsPrivateFolder) return "action";  // Windows: one whose record says nothing that is acted on
    return kind == kOsPrivateDelete ? "delete" : "move";
}

void PrintPutBack(const OsRecovered& recovered) {
    ShownName name, putAs;
    const char* word = ActionWord(recovered.kind);
    const char* stays = recovered.copyStays != 0 ? "; its copy in the target folder differs, and stays there" : "";
    if (std::strcmp(recovered.name, recovered.putAs) == 0) {
        TextLine(true, "UNDONE -> [%s] the %s that a stopped run began is undone: the file is back under its name%s\n",
                 ShowName(recovered.name, &name), word, stays);
    } else {
        TextLine(true,
                 "UNDONE -> [%s] the %s that a stopped run began is undone: another file has its name, so it is back "
                 "as [%s]%s\n",
                 ShowName(recovered.name, &name), word, ShowName(recovered.putAs, &putAs), stays);
    }
}

void PrintRecovered(const OsRecovered& recovered, const char* why) {
    ShownName name, privateName;
    switch (recovered.step) {
        case kOsRecoveryFinished:
            if (recovered.putAs == nullptr) {
                TextLine(true,
                         "FINISH -> [%s] the move that a stopped run began is finished: its copy is whole in the "
                         "target folder\n",
                         ShowName(recovered.name, &name));
            } else {
                ShownName putAs;
                TextLine(true,
                         "FINISH -> [%s] the move that a stopped run began is finished: its copy is kept in the "
                         "target folder as [%s]\n",
                         ShowName(recovered.name, &name), ShowName(recovered.putAs, &putAs));
            }
            break;
        case kOsRecoveryPutBack:
            PrintPutBack(recovered);
            break;
        case kOsRecoveryRemoved:
            if (recovered.kind == kOsPrivateTemporary) {
                TextLine(true, "REMOVE -> [%s] the copy that a stopped run was making\n",
                         ShowName(recovered.privateName, &privateName));
            } else {
                TextLine(true, "REMOVE -> [%s] the empty name that a stopped run reserved for [%s]\n",
                         ShowName(recovered.privateName, &privateName), ShowName(recovered.name, &name));
            }
            break;
        default:
            TextLine(true, "FAILED -> [%s] %s; it is left for a later run\n",
                     ShowName(recovered.privateName, &privateName), why);
            break;
    }
}

}  // namespace

const char* ReportSizeText(uint64_t bytes, char* text) {
    CheckPointer(text, kModule);
    if (bytes < 1024) {
        TextFormat(text, kReportSizeCapacity, "%I64u", bytes);
        return text;
    }
    static const char kUnits[] = "KMGTPE";
    int32_t unit = 0;
    double value = static_cast<double>(bytes) / 1024;
    // The unit is the one whose rounded value stays below 1024.
    while (unit < 5 && (value >= 1023.5)) {
        value /= 1024;
        ++unit;
    }
    if (value < 9.95) {
        TextFormat(text, kReportSizeCapacity, "%.1f%c", value, kUnits[unit]);
    } else {
        TextFormat(text, kReportSizeCapacity, "%.0f%c", value, kUnits[unit]);
    }
    return text;
}

void ReportRecovered(const OsRecovered* recovered, const char* why) {
    CheckPointer(recovered, kModule);
    CheckPointer(recovered->privateName, kModule);
    const bool failed = recovered->step == kOsRecoveryFailed;
    if (failed) {
        CheckPointer(why, kModule);
        ++state.failures;
    }
    PrintRecovered(*recovered, why);
    if (JsonWanted(true)) DiagConsoleLine(JsonRecoveredLine(recovered, failed ? why : nullptr));
}

int32_t ReportDone(int32_t done) {
    int32_t status = state.failures > 0 || DiagConsoleFailed() ? kExitFailures : kExitDone;
    const char* metricsFailure = WriteMetrics(status);
    if (metricsFailure != nullptr) status = kExitFailures;
    if (state.unlisted == 0) PrintDone(done);
    if (JsonWanted(true)) {
        DiagConsoleLine(JsonSummaryLine(done, &state.tally, status, metricsFailure, state.compress, state.test));
    }
    return status;
}

int32_t ReportMetricsFailed() { return state.metricsFailed; }
