// The /JSON form of the report's lines (report.h): one object a line, its
// kind in "event", texts in UTF-8 with KEY_bytes beside a text whose form is
// not exact (json_line.h), times in ISO 8601 UTC:
//
//   start          version, started (to the second), source_folder and
//                  target_folder (absolute; null where there is none),
//                  plan_started (an apply's: when the dry run that made the
//                  plan started, to the second; else null), options (as the
//                  run holds them; for an apply the plan's). An apply's
//                  PLAN, SOURCE and TARGET lines say what these say.
//   file           verdict (skip, move, copy, delete), name, written (to the
//                  nanosecond; null where it cannot be read), offset (the
//                  local time's, "+01:00"; null where unknown), size, lands
//                  (the path a move or copy puts it at; else null), result
//                  (kept, done, failed, planned) and for failed the reason;
//                  in a run with /COMPRESS also compressed and
//                  already_compressed (true or false; lands then names the
//                  .gz) and compressed_size (the .gz's length once written;
//                  else null)
//   folder_failed  folder, reason: the copies may not be on the disk
//   recovered      what a stopped run left, put right: step (finished,
//                  put_back, removed, failed), action (delete, move, or
//                  copy for a copy in the making), name (null where none),
//                  private_name, put_as (put_back; else null), copy_stays,
//                  and for failed the reason
//   unlisted       folder, reason: the source folder cannot be listed
//   unknown_command  field, switch_word
//   refused        text, status
//   fatal          text, module, line, status
//   summary        moved (the DONE line's number), files (by verdict and
//                  result), bytes (by verdict), with /COMPRESS compressed
//                  (from: the sources' bytes, to: what they came to, null in
//                  a dry run), status, and metrics_failure where the
//                  metrics file was not written
//
// Each call gives the line, line feed included, in a buffer of its own that
// the next call reuses.
#pragma once

#include <cstdint>

#include "quarnel/diag.h"
#include "report.h"

struct JsonStartFacts {
    const RunSettings* options;
    const char* sourceFolder;    // absolute; null where it cannot be had
    const char* targetFolder;    // absolute; null without a target
    int64_t started;             // seconds since 1970 UTC
    const int64_t* planStarted;  // an apply's: when the plan's dry run started; else null
};

const char* JsonStartLine(const JsonStartFacts* start);
// landsIn: the folder a move or copy puts the file in (absolute); may be null.
// compress: the run's /COMPRESS.
const char* JsonFileLine(const ReportFile* file, const char* landsIn, int32_t compress);
const char* JsonFolderFailedLine(const char* folder, const char* why);
// why: null unless the step is kOsRecoveryFailed.
const char* JsonRecoveredLine(const OsRecovered* recovered, const char* why);
const char* JsonUnlistedLine(const char* folder, const char* why);
const char* JsonUnknownCommandLine(const char* field, int32_t switchWord);
const char* JsonRefusedLine(const char* text);
const char* JsonFatalLine(const DiagFatalStop* stop);
// compress, test: the run's /COMPRESS and /TEST.
const char* JsonSummaryLine(int32_t done, const ReportTally* tally, int32_t status, const char* metricsFailure,
                            int32_t compress, int32_t test);
