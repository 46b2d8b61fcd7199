/*
 * Writes the result of one run as a metrics file in the Prometheus text format, replacing the file
 * of an earlier run. MetricsWrite first escapes the source into a shared label, then reads what is
 * at the path: a foreign or unreadable file stops it before anything is written. From the old file
 * it carries over the time of the last success when this run was none. The samples then go through
 * a WholeFile, and its commit puts them in place.
 */
#include "metrics.h"

#include <cerrno>
#include <cstring>

#include "quarnel/check.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"
#include "utf8_form.h"
#include "whole_file.h"

namespace {

const char kModule[] = "metrics";

// EscapeLabel does not check for room and relies on this: a character grows to two at most.
constexpr int32_t kLabelCapacity = 2 * kUtf8FormCapacity;  // every byte escaped at worst
constexpr int32_t kLineCapacity = kLabelCapacity + 512;
// Of the file before: what this writer writes for one source is far less.
constexpr int32_t kPreviousCapacity = 1 << 16;
constexpr int32_t kWhyCapacity = 512;

// A run writes one file, also from a fatal stop: its texts are static.
struct Texts {
    char label[kLabelCapacity];        // the source's label value, escaped
    char line[kLineCapacity];          // the line being written
    char previous[kPreviousCapacity];  // the start of the file before, terminated
    char why[kWhyCapacity];
};
// Shared by the functions below, so one MetricsWrite may run at a time; a reason it returns may
// point into why and lasts until the next one is made.
Texts texts;

const char kNotMetrics[] = "it is not a metrics file of rotaline, and is left alone";

// A label value: backslash, double quote and line feed escaped, as the
// format has them.
void EscapeLabel(const char* utf8, char* out) {
    for (; *utf8 != '\0'; ++utf8) {
        if (*utf8 == '\\' || *utf8 == '"') {
            *out++ = '\\';
            *out++ = *utf8;
        } else if (*utf8 == '\n') {
            *out++ = '\\';
            *out++ = 'n';
        } else {
            *out++ = *utf8;
        }
    }
    *out = '\0';
}

// A new file is written for kNothing and kMetrics; the other two make MetricsWrite give up.
enum class Found { kNothing, kMetrics, kOther, kUnreadable };

// What is at path: nothing, a metrics file (its start, terminated, in
// previous), anything else, or what cannot be read (the reason in *why).
Found WhatIsAt(const char* path, char* previous, const char** why) {
    previous[0] = '\0';
    OsFileResult result;
    OsDataFile* file = OsDataOpen(path, &result);
    if (file == nullptr) {
        if (result.outcome == kOsFileNotRegular) return Found::kOther;
        *why = OsFileFailureText(result.detail);
        // A missing file is the normal case of a first run, not a failure.
        return result.detail == ENOENT ? Found::kNothing : Found::kUnreadable;
    }
    int32_t got = 0;
    int32_t error = 0;
    // read starts at 1 just to enter the loop. It goes on until the end of the file, an error or a
    // full buffer, less one byte for the terminator; a short read simply leads to another. The
    // break on a negative read skips the addition, so got stays a true count.
    for (int32_t read = 1; read > 0 && got < kPreviousCapacity - 1; got += read) {
        read = OsDataRead(file, previous + got, kPreviousCapacity - 1 - got, &error);
        if (read < 0) break;
    }
    OsDataClose(file);
    previous[got] = '\0';
    if (error != 0) {
        *why = OsFileFailureText(error);
        return Found::kUnreadable;
    }
    // The length leaves out the signature's terminator, so that only the file's beginning is
    // compared; a file shorter than the signature does not match.
    return std::strncmp(previous, kMetricsSignature, sizeof kMetricsSignature - 1) == 0 ? Found::kMetrics
                                                                                        : Found::kOther;
}

// The last success the file before gives for this label; 0 where it gives none.
int64_t PreviousSuccess(const char* previous) {
    char prefix[kLabelCapacity + 64];
    TextFormat(prefix, sizeof prefix, "\nrotaline_last_success_timestamp_seconds{source=\"%s\"} ", texts.label);
    const char* at = std::strstr(previous, prefix);
    if (at == nullptr) return 0;
    char digits[24];
    int32_t length = 0;
    // An int64_t has at most 19 digits. A twentieth stays unread, so the test for a line feed
    // below fails and the result is 0; "12.5" gives 0 in the same way, stopping at the point.
    for (at += std::strlen(prefix); *at >= '0' && *at <= '9' && length < 19; ++at) digits[length++] = *at;
    digits[length] = '\0';
    int64_t seconds = 0;
    return length > 0 && *at == '\n' && StrParseInt64(digits, &seconds) ? seconds : 0;
}

// Formats one piece into the shared line and hands it on. No failure is reported here:
// MetricsWrite learns of errors after the writes from WholeFileCommit.
template <class... Values>
void Write(WholeFile* whole, const char* format, const Values&... values) {
    const int32_t length = TextFormat(texts.line, kLineCapacity, format, values...);
    WholeFileWrite(whole, texts.line, static_cast<std::size_t>(length));
}

// The format wants these two lines before the family's samples, and the samples kept together, so
// call it right before writing them.
void WriteFamily(WholeFile* whole, const char* name, const char* help) {
    Write(whole, "# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
}

void WriteSamples(WholeFile* whole, const MetricsRun* run, int64_t lastSuccess) {
    const char* label = texts.label;
    WriteFamily(whole, "rotaline_files",
                "Files of the last run by verdict and result: kept, done, failed, or planned in a dry run.");
    for (int32_t verdict = 0; verdict < kReportVerdicts; ++verdict) {
        for (int32_t result = 0; result < kReportResults; ++result) {
            // A skipped file can only be kept, and no other verdict can be: skip with kept is
            // written, skip with failed is not, nor is another verdict with kept. Pairs that can
            // occur are written even at 0, so that a series does not vanish between runs.
            if ((verdict == kReportSkip) != (result == kReportKept)) continue;
            Write(whole, "rotaline_files{source=\"%s\",verdict=\"%s\",result=\"%s\"} %I64u\n", label,
                  ReportVerdictName(verdict), ReportResultName(result), run->tally->files[verdict][result]);
        }
    }
    WriteFamily(whole, "rotaline_bytes",
                "Bytes of the files of the last run kept, and moved, copied or deleted (planned in a dry run).");
    for (int32_t verdict = 0; verdict < kReportVerdicts; ++verdict) {
        Write(whole, "rotaline_bytes{source=\"%s\",verdict=\"%s\"} %I64u\n", label, ReportVerdictName(verdict),
              run->tally->bytes[verdict]);
    }
    WriteFamily(whole, "rotaline_exit_status",
                "Exit status of the last run: 0 all done, 2 a failure, 1 nothing was done.");
    Write(whole, "rotaline_exit_status{source=\"%s\"} %d\n", label, run->status);
    WriteFamily(whole, "rotaline_last_run_timestamp_seconds", "When the last run ended, in seconds since 1970.");
    Write(whole, "rotaline_last_run_timestamp_seconds{source=\"%s\"} %I64d\n", label, run->ended);
    WriteFamily(whole, "rotaline_last_success_timestamp_seconds",
                "When the last run with exit status 0 ended, in seconds since 1970; 0 before the first.");
    // This line is what PreviousSuccess looks for in the next run: a change to its name, label or
    // spacing must be made there too, or the time is lost.
    Write(whole, "rotaline_last_success_timestamp_seconds{source=\"%s\"} %I64d\n", label, lastSuccess);
}

const char* Because(const char* what, const char* reason) {
    TextFormat(texts.why, kWhyCapacity, "%s: %s", what, reason);
    return texts.why;
}

}  // namespace

// Returns null once the file is in place, else the reason as text the caller must not free.
const char* MetricsWrite(const char* path, const MetricsRun* run) {
    CheckPointer(path, kModule);
    CheckPointer(run, kModule);
    static Utf8Form source;
    Utf8FormOf(run->source, &source);
    // Must come before PreviousSuccess and WriteSamples, which both read texts.label.
    EscapeLabel(source.text, texts.label);

    const char* why = nullptr;
    const Found found = WhatIsAt(path, texts.previous, &why);
    if (found == Found::kOther) return kNotMetrics;
    if (found == Found::kUnreadable) return Because("it cannot be read", why);
    // If this run ends at 2000 with status 0, 2000 is written. If it fails and the old file gives
    // 1000 for this source, 1000 is kept; with no file, or none for this source, it is 0.
    const int64_t lastSuccess =
        run->status == kExitDone ? run->ended : (found == Found::kMetrics ? PreviousSuccess(texts.previous) : 0);

    // Readable as a new file is, for the collector's user.
    WholeFile whole;
    if (const int32_t error = WholeFileBegin(&whole, path, kOsDataReadable); error != 0) {
        return Because("its temporary file cannot be made", OsFileFailureText(error));
    }
    WriteSamples(&whole, run, lastSuccess);
    int32_t named = 0;
    const int32_t error = WholeFileCommit(&whole, path, &named);
    return error == 0 ? nullptr : OsFileFailureText(error);
}
