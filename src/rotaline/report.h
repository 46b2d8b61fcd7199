// What a run reports: one call per line it prints, with that line's facts,
// and the report writes each in the form the run asks for. The text form is
// the lines the tool has always printed. /QUIET prints only the lines that
// need a reader (FAILED lines, the refusal of a command line and its Unknown
// commands, a source folder that cannot be listed, a fatal stop) and the
// DONE line. /JSON prints one JSON object per line instead (report_json.h),
// and a start object where the run starts; under /QUIET only the objects of
// the lines /QUIET prints, and the summary. Whatever the form, the log receives every text line: under
// /JSON or /QUIET the channel keeps its own texts off the console
// (kDiagConsoleApart), and the report writes the console's lines itself.
//
// The report counts what the files came to, for the summary and for the
// metrics file (/METRICS, metrics.h), which it writes before the DONE line,
// and after a fatal stop once the run's folders are known.
//
// Use: ReportChannelFlags for the channel's start, ReportBegin once it has
// started; then the events in the order of the lines, and ReportDone after
// the last file. A line another part of the tool comes to print is an event
// here, with its text form in report.cpp and its JSON form in
// report_json.cpp.
#pragma once

#include <cstdint>

#include "actions.h"
#include "scan.h"
#include "winmain.h"

// What the options ask of standard output.
struct ReportForm {
    int32_t json;
    int32_t quiet;
};

// The channel's flags for the form: kDiagConsoleApart for /JSON or /QUIET.
uint32_t ReportChannelFlags(ReportForm form);

// Takes the form, the run's start and the fatal stop's hook.
void ReportBegin(ReportForm form);

// --- The command line -------------------------------------------------------
// A field that is no option; switchWord: one of the channel's switch words,
// which refuses nothing.
void ReportUnknownCommand(const char* field, int32_t switchWord);
// The command line is refused: nothing was done (exit status 1). Whatever
// the form, standard error gets one text line that names the first unknown
// field and how many more there are.
void ReportRefusal(const UnknownFields* unknown);

// --- A scan or the apply of a plan -------------------------------------------
// The run's options as it holds them (for an apply, the plan's), and its
// folders; planStarted: for an apply, when the dry run that made the plan
// started (seconds since 1970 UTC), else null. From here on a fatal stop
// writes the metrics file too.
void ReportStart(const RunSettings* options, const ActionPlan* actions, const int64_t* planStarted);
// The apply's first lines, PLAN and SOURCE: the plan as given, when its dry
// run started, and its source folder, absolute. The start object holds the
// same facts, so that /JSON gives them no object of their own.
void ReportPlan(const char* plan, int64_t planStarted, const char* source);
void ReportTarget(const char* target);                     // the TARGET line
void ReportUnlisted(const char* source, const char* why);  // the source folder cannot be listed

enum ReportVerdict : int32_t { kReportSkip, kReportMove, kReportCopy, kReportDelete };
enum ReportResult : int32_t { kReportKept, kReportDone, kReportFailed, kReportPlanned };
inline constexpr int32_t kReportVerdicts = 4;
inline constexpr int32_t kReportResults = 4;

ReportVerdict ReportVerdictOf(ActionKind kind);

// Their names, as the JSON lines and the metrics give them: skip, move, copy,
// delete; kept, done, failed, planned.
const char* ReportVerdictName(int32_t verdict);
const char* ReportResultName(int32_t result);

// One file: its verdict, the record (name, last write, size) and, once its
// action is over, its result and, for kReportFailed, the reason. A move or
// copy lands in the target folder under its own name, or compressed under
// landsAs; compressedBytes is the length of the file written compressed
// (0 until it is done, and in a dry run).
struct ReportFile {
    ReportVerdict verdict;
    const FileRecord* record;
    ReportResult result;
    const char* reason;
    ReportPacking packing = kReportAsItIs;
    const char* landsAs = nullptr;
    uint64_t compressedBytes = 0;
};
// Before the action: the SKIP, MOVE or DELETE line; a file written
// compressed says the name it lands under ("[app.log.3] as [app.log.3.gz]"),
// a gzip file moved or copied as it is says so ("[a.gz] as it is: already
// compressed"), and one that stays in place for it too ("SKIP ... [a.gz]
// already compressed").
void ReportFileDecided(const ReportFile* file);
void ReportFileEnded(const ReportFile* file);  // after it: the FAILED line, the JSON object
void ReportSkip(const FileRecord* record);     // both, for a file that stays

// The copies of the run could not be made durable in folder.
void ReportFolderFailed(const char* folder, const char* why);

// What a stopped run left in the source folder, put right before it is
// listed (recovery.h): a line that needs a reader, whose kOsRecoveryFailed
// (with why) counts as a FAILED line.
void ReportRecovered(const OsRecovered* recovered, const char* why);

// After the last file (or the folder that could not be listed): the metrics
// file, then the DONE line (none where the folder could not be listed; a run
// with /COMPRESS adds the bytes compressed, and in a real run what they came
// to: "DONE   -> 3 moved, 1.2G compressed to 96M", "DONE   -> 3 moved, 1.2G
// to compress") and
// the summary object. done is the DONE line's number. The run's exit status
// as the summary gives it.
int32_t ReportDone(int32_t done);

// What the files came to so far.
struct ReportTally {
    uint64_t files[kReportVerdicts][kReportResults];
    uint64_t bytes[kReportVerdicts];  // of the files kept, and of those done or planned
    // Of the files written compressed, done or planned: their sources'
    // lengths, and the lengths written (0 in a dry run).
    uint64_t compressedFrom;
    uint64_t compressedTo;
};

// A size as DONE shows it into text (kReportSizeCapacity): below 1 KiB in
// bytes ("512"), else in the largest unit of K, M, G, T, P and E (powers of
// 1024) that keeps it at 1 or more, rounded to the nearest tenth below 10
// ("1.2G") and to the nearest whole above ("96M"). Returns text.
inline constexpr int32_t kReportSizeCapacity = 16;
const char* ReportSizeText(uint64_t bytes, char* text);

// 1 when the metrics file could not be written, which makes the exit status 2.
int32_t ReportMetricsFailed();
