// Runs across a change of the local clock, as test data: the two nights of
// three zones (one that moves by half an hour), each with files on both
// sides of the change, the run's start, its options and the lines it must
// print. The same cases run through the real program under faketime (POSIX)
// and through the scan with a listing and a clock of the test's own (both
// platforms), so each zone's rule is given here beside its cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ClockChangeFile {
    const char* name;
    int64_t written;  // seconds since 1970 UTC, half a minute in
};

struct ClockChangeCase {
    int line;
    const char* zone;                    // the TZ value of the zone
    int64_t changeAt;                    // the change, in seconds since 1970 UTC
    int32_t offsetBefore;                // minutes the zone is ahead of UTC before it
    int32_t offsetAfter;                 // and after it
    int64_t now;                         // the run's start, in seconds since 1970 UTC
    std::vector<ClockChangeFile> files;  // in the order they are made
    std::vector<std::string> options;    // after /Source FOLDER /Delete
    std::string lines;                   // between the TARGET and the DONE line
    int32_t done;
};

// When the clocks go back, a file written after the change shows an earlier
// local time than one written before it, yet it is the newer; on the night
// they go forward a file 23 (or 23.5) hours old shows a local time a whole
// day (or more) before the run's, yet is younger than /AGE 1.
inline const std::vector<ClockChangeCase> kClockChanges = {
    {__LINE__,
     "Europe/Berlin",
     1792890000 /* 2026-10-25 01:00 */,
     120,
     60,
     1792893600,
     {{"old.log", 1792889970 /* 00:59:30, 02:59 CEST */}, {"new.log", 1792890030 /* 01:00:30, 02:00 CET */}},
     {"/Count", "1"},
     "SKIP   -> 10/25/2026 02:00 [new.log]\nDELETE -> 10/25/2026 02:59 [old.log]\n",
     1},
    {__LINE__,
     "Europe/Berlin",
     1806195600 /* 2027-03-28 01:00 */,
     60,
     120,
     1806197430 /* 01:30:30, 03:30 CEST */,
     {{"day.log", 1806111030 /* 03-27 01:30:30, a day old */}, {"young.log", 1806114630 /* 02:30:30, 23 hours */}},
     {"/Count", "0", "/Age", "1"},
     "SKIP   -> 03/27/2027 03:30 [young.log]\nDELETE -> 03/27/2027 02:30 [day.log]\n",
     1},
    {__LINE__,
     "America/New_York",
     1793512800 /* 2026-11-01 06:00 */,
     -240,
     -300,
     1793516400,
     {{"old.log", 1793512770 /* 05:59:30, 01:59 EDT */}, {"new.log", 1793512830 /* 06:00:30, 01:00 EST */}},
     {"/Count", "1"},
     "SKIP   -> 11/01/2026 01:00 [new.log]\nDELETE -> 11/01/2026 01:59 [old.log]\n",
     1},
    {__LINE__,
     "America/New_York",
     1805007600 /* 2027-03-14 07:00 */,
     -300,
     -240,
     1805009430 /* 03:30 EDT */,
     {{"day.log", 1804923030 /* 03-13 07:30:30 */}, {"young.log", 1804926630 /* 08:30:30, 23 hours */}},
     {"/Count", "0", "/Age", "1"},
     "SKIP   -> 03/13/2027 03:30 [young.log]\nDELETE -> 03/13/2027 02:30 [day.log]\n",
     1},
    // Lord Howe Island moves its clocks by half an hour: two files half an
    // hour apart show the same local minute.
    {__LINE__,
     "Australia/Lord_Howe",
     1806764400 /* 2027-04-03 15:00 */,
     660,
     630,
     1806768000,
     {{"a.log", 1806764370 /* 14:59:30, 01:59 */},
      {"b.log", 1806764430 /* 15:00:30, 01:30 */},
      {"c.log", 1806766170 /* 15:29:30, 01:59 again */}},
     {"/Count", "1"},
     "SKIP   -> 04/04/2027 01:59 [c.log]\nDELETE -> 04/04/2027 01:30 [b.log]\nDELETE -> 04/04/2027 01:59 [a.log]\n",
     2},
    {__LINE__,
     "Australia/Lord_Howe",
     1791041400 /* 2026-10-03 15:30 */,
     630,
     660,
     1791043230 /* 03:00 on 10-04 */,
     {{"day.log", 1790955930 /* 10-02 15:45:30, 24 hours 15 */}, {"young.log", 1790957730 /* 16:15:30, 23 hours 45 */}},
     {"/Count", "0", "/Age", "1"},
     "SKIP   -> 10/03/2026 02:45 [young.log]\nDELETE -> 10/03/2026 02:15 [day.log]\n",
     1},
};
