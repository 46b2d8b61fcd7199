/*
 * Turns one event of a run into one JSON object on a line of its own. The public calls open the
 * object through Begin, which writes the "event" key, add their keys in a fixed order and return
 * the text that JsonEnd closes. The helpers for times, the local offset and the options add to the
 * object under way. The objects are built in one static buffer, so a returned line has to be used
 * before the next call.
 */
#include "report_json.h"

#include <cstring>

#include "json_line.h"
#include "quarnel/check.h"
#include "quarnel/minutetime.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"

namespace {

const char kModule[] = "report_json";

// Every object fits: its texts are names of at most 299 bytes, absolute
// folders of at most 1023, messages of at most 4095, each at most six bytes
// escaped and four more in its _bytes array.
constexpr int32_t kLineCapacity = 1 << 16;
// Two lines cannot be under way at once, be it nested or on two threads: the second Begin would
// write over the first.
char lineBuffer[kLineCapacity];

// The longest year that 64-bit seconds reach has 12 digits and a sign, 13 characters; 15 for the
// rest of the date and time, 11 for ".123456789Z" and the terminator make 40.
constexpr int32_t kTimeCapacity = 48;  // an ISO 8601 time of any year, to the nanosecond

// Seconds since 1970 as their UTC calendar minute and the second within it.
CalendarMinute UtcCalendar(int64_t seconds, int32_t* second) {
    // Division rounds toward zero, so a time before 1970 with a remainder needs one minute less:
    // -1 gives minute 0 - 1 = -1 and second -1 + 60 = 59, which is 23:59:59 on 31 December 1969.
    // Without it the second would come out negative.
    const int64_t minutes = seconds / 60 - (seconds % 60 < 0 ? 1 : 0);
    *second = static_cast<int32_t>(seconds - minutes * 60);
    CalendarMinute calendar{};
    Minutes64ToCalendar(minutes, &calendar);
    return calendar;
}

// "2026-12-22T06:04:20": four digits of year from 0 to 9999, else a sign and
// at least four, as ISO 8601 extends them.
int32_t PutDateTime(char* out, const CalendarMinute& time, int32_t second) {
    const int64_t year = time.year;
    // The sign stands in the format and the year goes in without its own: -5 becomes "-0005",
    // 12026 becomes "+12026".
    const char* const format = year >= 0 && year <= 9999 ? "%.4I64d-%.2d-%.2dT%.2d:%.2d:%.2d"
                               : year > 0                ? "+%.4I64d-%.2d-%.2dT%.2d:%.2d:%.2d"
                                                         : "-%.4I64d-%.2d-%.2dT%.2d:%.2d:%.2d";
    return TextFormat(out, kTimeCapacity, format, year < 0 ? -year : year, time.month, time.day, time.hour, time.minute,
                      second);
}

// out must hold kTimeCapacity bytes. PutDateTime returns the length it wrote, so the Z goes over
// its terminator, within the room that is left.
void PutSecondTime(char* out, int64_t seconds) {
    int32_t second = 0;
    const CalendarMinute time = UtcCalendar(seconds, &second);
    const int32_t length = PutDateTime(out, time, second);
    TextFormat(out + length, kTimeCapacity - length, "Z");
}

void PutNanosecondTime(char* out, const DirWriteTime& written) {
    int32_t second = 0;
    const CalendarMinute time = UtcCalendar(written.seconds, &second);
    const int32_t length = PutDateTime(out, time, second);
    // The nanoseconds are a fraction and need their leading zeros: 5000 has to read ".000005000Z",
    // since ".5000" would be half a second.
    TextFormat(out + length, kTimeCapacity - length, ".%.9dZ", written.nanoseconds);
}

// How far the local time of the record's line is ahead of UTC, in minutes;
// 0 where it is not known (no time, or none the system turns into local time).
int32_t LocalOffset(const FileRecord* record, int32_t* minutes) {
    if (record->UtcMinutes == kNoUtcMinutes) return 0;
    // Either field is enough to go on; a record without both gives no offset.
    if (record->Time == 0 && record->LocalOffset == kNoLocalOffset) return 0;
    CalendarMinute shown{};
    RecordShownTime(record, &shown);
    int64_t local = 0;
    // The shown local time is counted as if it were UTC, so its distance from the real UTC minutes
    // is the offset: 07:04 against 06:04 gives 60. The count includes the date, so 00:30 against
    // 23:30 of the day before gives 60 too.
    CalendarToMinutes64(&shown, &local);
    *minutes = static_cast<int32_t>(local - record->UtcMinutes);
    return 1;
}

void PutOffset(JsonLine* line, const FileRecord* record) {
    int32_t minutes = 0;
    if (!LocalOffset(record, &minutes)) {
        JsonNull(line, "offset");
        return;
    }
    // The magnitude is split, not the signed number, or both parts would carry a minus: -210 gives
    // 210, then 3 and 30, printed as "-03:30".
    const int32_t size = minutes < 0 ? -minutes : minutes;
    char offset[16];
    TextFormat(offset, sizeof offset, "%c%.2d:%.2d", minutes < 0 ? '-' : '+', size / 60, size % 60);
    JsonText(line, "offset", offset);
}

void PutWritten(JsonLine* line, const FileRecord* record) {
    const DirWriteTime written = RecordWritten(record);
    // A time that is not known goes out as null, so that nobody takes it for a date in 1970 and
    // the key is still there.
    if (written.known == 0) {
        JsonNull(line, "written");
        return;
    }
    char time[kTimeCapacity];
    PutNanosecondTime(time, written);
    JsonText(line, "written", time);
}

// Adds a nested object to the caller's and closes it again, so it belongs between Begin and
// JsonEnd.
void PutOptions(JsonLine* line, const RunSettings* options) {
    JsonObjectBegin(line, "options");
    JsonText(line, "source", options->Source);
    JsonText(line, "target", options->Target);
    JsonInteger(line, "count", options->Count);
    JsonText(line, "order", options->Order == kOrderMoveNew ? "movenew" : "moveold");
    JsonBool(line, "justcopy", options->JustCopy);
    JsonBool(line, "delete", options->Delete);
    JsonBool(line, "test", options->Test);
    JsonText(line, "match", options->Match);
    JsonInteger(line, "age", options->Age);
    JsonUnsigned(line, "keepsize", options->KeepSize);
    JsonText(line, "plan", options->Plan);
    JsonText(line, "apply", options->Apply);
    JsonBool(line, "json", options->Json);
    JsonBool(line, "quiet", options->Quiet);
    JsonText(line, "metrics", options->Metrics);
    // Only a run that compresses names compression, so that every other run's
    // objects stay as they were.
    if (options->Compress != 0) {
        JsonBool(line, "compress", 1);
        // A held level of 0 is written as kDefaultLevel, so that the reader sees the level that
        // applies; threads goes out as held.
        JsonInteger(line, "level", options->Level != 0 ? options->Level : kDefaultLevel);
        JsonInteger(line, "threads", options->Threads);
    }
    JsonObjectEnd(line);
}

JsonLine Begin(const char* event) {
    JsonLine line;
    JsonBegin(&line, lineBuffer, kLineCapacity);
    JsonText(&line, "event", event);
    return line;
}

// An event about a folder, with why.
const char* FolderLine(const char* event, const char* folder, const char* why) {
    JsonLine line = Begin(event);
    JsonText(&line, "folder", folder);
    JsonText(&line, "reason", why);
    return JsonEnd(&line);
}

}  // namespace

const char* JsonStartLine(const JsonStartFacts* start) {
    CheckPointer(start, kModule);
    JsonLine line = Begin("start");
    JsonText(&line, "version", kToolVersion);
    char started[kTimeCapacity];
    PutSecondTime(started, start->started);
    JsonText(&line, "started", started);
    JsonText(&line, "source_folder", start->sourceFolder);
    JsonText(&line, "target_folder", start->targetFolder);
    // Stays unset when there is no plan time, so it may be passed on only under the test that
    // filled it; a null text makes the key null.
    char planStarted[kTimeCapacity];
    if (start->planStarted != nullptr) PutSecondTime(planStarted, *start->planStarted);
    JsonText(&line, "plan_started", start->planStarted != nullptr ? planStarted : nullptr);
    PutOptions(&line, start->options);
    return JsonEnd(&line);
}

// file->record is read without a check, so the caller has to set it. compress says whether the run
// compresses, not whether this file was compressed.
const char* JsonFileLine(const ReportFile* file, const char* landsIn, int32_t compress) {
    CheckPointer(file, kModule);
    const FileRecord* record = file->record;
    JsonLine line = Begin("file");
    JsonText(&line, "verdict", ReportVerdictName(file->verdict));
    JsonText(&line, "name", record->Name);
    PutWritten(&line, record);
    PutOffset(&line, record);
    JsonUnsigned(&line, "size", record->Size);
    // A path needs a move or copy and a known folder, and for a file written compressed also the
    // name it lands under. The result plays no part: a planned or failed file still says where it
    // was to go.
    const bool lands = landsIn != nullptr && (file->verdict == kReportMove || file->verdict == kReportCopy) &&
                       (file->packing != kReportCompressed || file->landsAs != nullptr);
    char landsAt[kActionPathCapacity + kRecordNameCapacity];
    const char* landsAs = file->packing == kReportCompressed ? file->landsAs : record->Name;
    // The two are joined with nothing between them, so landsIn has to bring its own closing
    // separator.
    if (lands) TextFormat(landsAt, sizeof landsAt, "%s%s", landsIn, landsAs);
    JsonText(&line, "lands", lands ? landsAt : nullptr);
    if (compress != 0) {
        JsonBool(&line, "compressed", file->packing == kReportCompressed);
        JsonBool(&line, "already_compressed", file->packing == kReportAlreadyCompressed);
        // Until the compressed file is done its length is held as 0, which could be read as a real
        // size; a planned or failed file gets null instead.
        if (file->packing == kReportCompressed && file->result == kReportDone) {
            JsonUnsigned(&line, "compressed_size", file->compressedBytes);
        } else {
            JsonNull(&line, "compressed_size");
        }
    }
    JsonText(&line, "result", ReportResultName(file->result));
    if (file->result == kReportFailed) JsonText(&line, "reason", file->reason);
    return JsonEnd(&line);
}

const char* JsonFolderFailedLine(const char* folder, const char* why) {
    return FolderLine("folder_failed", folder, why);
}

const char* JsonRecoveredLine(const OsRecovered* recovered, const char* why) {
    CheckPointer(recovered, kModule);
    // Indexed by the step's value, so the order must follow the step constants, with
    // kOsRecoveryFailed last. A step added before it needs its name here, or the bounds test below
    // would let the index run past the end.
    static const char* const kSteps[] = {"finished", "put_back", "removed", "failed"};
    const int32_t step = recovered->step;
    JsonLine line = Begin("recovered");
    JsonText(&line, "step", step >= 0 && step <= kOsRecoveryFailed ? kSteps[step] : "unknown");
    // A compressing move counts as a move. Kinds not named here come out as "copy", so a new kind
    // that is no copy needs a case of its own.
    JsonText(&line, "action",
             recovered->kind == kOsPrivateDelete                                          ? "delete"
             : recovered->kind == kOsPrivateMove || recovered->kind == kOsPrivateCompress ? "move"
             : recovered->kind == kOsPrivateFolder ? nullptr  // Windows: its record says nothing acted on
                                                   : "copy");
    JsonText(&line, "name", recovered->name);
    JsonText(&line, "private_name", recovered->privateName);
    // putAs goes out for these two steps; for the others null is written, whatever the field
    // holds.
    const bool named = step == kOsRecoveryPutBack || step == kOsRecoveryFinished;
    JsonText(&line, "put_as", named ? recovered->putAs : nullptr);
    JsonBool(&line, "copy_stays", recovered->copyStays);
    if (why != nullptr) JsonText(&line, "reason", why);
    return JsonEnd(&line);
}

const char* JsonUnlistedLine(const char* folder, const char* why) { return FolderLine("unlisted", folder, why); }

const char* JsonUnknownCommandLine(const char* field, int32_t switchWord) {
    JsonLine line = Begin("unknown_command");
    JsonText(&line, "field", field);
    JsonBool(&line, "switch_word", switchWord);
    return JsonEnd(&line);
}

const char* JsonRefusedLine(const char* text) {
    JsonLine line = Begin("refused");
    JsonText(&line, "text", text);
    JsonInteger(&line, "status", kExitRefused);
    return JsonEnd(&line);
}

const char* JsonFatalLine(const DiagFatalStop* stop) {
    CheckPointer(stop, kModule);
    // The message without the line end that closes it.
    char message[kDiagTextCapacity];
    // One byte is kept for the terminator, so a longer message is cut to kDiagTextCapacity - 1
    // bytes. The line feed is looked for after the cut: "Stop\n" goes from 5 bytes to 4.
    int32_t length = stop->messageLength < kDiagTextCapacity ? stop->messageLength : kDiagTextCapacity - 1;
    std::memcpy(message, stop->message, static_cast<std::size_t>(length));
    if (length > 0 && message[length - 1] == '\n') --length;
    message[length] = '\0';
    JsonLine line = Begin("fatal");
    JsonText(&line, "text", message);
    JsonText(&line, "module", stop->file);
    JsonInteger(&line, "line", stop->line);
    JsonInteger(&line, "status", kExitRefused);
    return JsonEnd(&line);
}

const char* JsonSummaryLine(int32_t done, const ReportTally* tally, int32_t status, const char* metricsFailure,
                            int32_t compress, int32_t test) {
    CheckPointer(tally, kModule);
    JsonLine line = Begin("summary");
    JsonInteger(&line, "moved", done);
    JsonObjectBegin(&line, "files");
    for (int32_t verdict = 0; verdict < kReportVerdicts; ++verdict) {
        JsonObjectBegin(&line, ReportVerdictName(verdict));
        // Skip gets one counter and the other three verdicts three each, 1 + 3 * 3 = 10 in all.
        // Zero counts are written too, so the keys do not change from run to run.
        for (int32_t result = 0; result < kReportResults; ++result) {
            // A file that stays is kept; one acted on is done, failed or planned.
            if ((verdict == kReportSkip) != (result == kReportKept)) continue;
            JsonUnsigned(&line, ReportResultName(result), tally->files[verdict][result]);
        }
        JsonObjectEnd(&line);
    }
    JsonObjectEnd(&line);
    JsonObjectBegin(&line, "bytes");
    // A failed file adds nothing to these sums, though it is in the counts above.
    for (int32_t verdict = 0; verdict < kReportVerdicts; ++verdict) {
        JsonUnsigned(&line, ReportVerdictName(verdict), tally->bytes[verdict]);
    }
    JsonObjectEnd(&line);
    if (compress != 0) {
        JsonObjectBegin(&line, "compressed");
        JsonUnsigned(&line, "from", tally->compressedFrom);
        // A dry run writes no compressed file and its total is 0; null keeps that from reading as
        // a result.
        if (test != 0) {
            JsonNull(&line, "to");
        } else {
            JsonUnsigned(&line, "to", tally->compressedTo);
        }
        JsonObjectEnd(&line);
    }
    // Written as given, not worked out from metricsFailure: the caller has to have counted that
    // failure in already.
    JsonInteger(&line, "status", status);
    if (metricsFailure != nullptr) JsonText(&line, "metrics_failure", metricsFailure);
    return JsonEnd(&line);
}
