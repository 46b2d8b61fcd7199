// The metrics file of /METRICS: what a run came to, in the Prometheus text
// exposition format (version 0.0.4), as the node exporter's textfile
// collector reads it from the *.prom files of its folder. Every sample is a
// gauge labelled with the source folder:
//
//   rotaline_files{source,verdict,result}       files by verdict and result
//   rotaline_bytes{source,verdict}              bytes of the files kept, and
//                                               of those done or planned
//   rotaline_exit_status{source}                the run's exit status
//   rotaline_last_run_timestamp_seconds{source}      when the run ended
//   rotaline_last_success_timestamp_seconds{source}  when the last run with
//       exit status 0 ended: this run's, else the file's before it (for the
//       same source), else 0
//
// The file is written whole: under a temporary name of this process beside
// it (the name, '.', the process id and ".tmp", which the collector passes
// over, and which a run that stopped may leave behind), made durable and
// renamed over the name, so that a reader finds this run's file or the one
// before, never a part of one. Only nothing, or a metrics file (its first
// line says so), is ever replaced.
#pragma once

#include <cstdint>

#include "report.h"

struct MetricsRun {
    const char* source;  // the label: the source folder, absolute
    const ReportTally* tally;
    int32_t status;
    int64_t ended;  // seconds since 1970 UTC
};

// Writes run's metrics to path. Null when it did, else why not: the system's
// reason, or that what is at path is no metrics file (and was left alone).
const char* MetricsWrite(const char* path, const MetricsRun* run);

// The first bytes of every metrics file.
inline constexpr char kMetricsSignature[] = "# HELP rotaline_files ";
