// Rotaline: rotates the files of one folder. ToolMain starts the channel and
// tracked memory, fills RunSettings from defaults, the current folder and the
// options, then prints the usage text (no options) or runs the folder scan,
// and shuts both down again.
#pragma once

#include <cstdint>

inline constexpr char kToolVersion[] = "1.02";

inline constexpr int32_t kFolderCapacity = 320;       // a folder path
inline constexpr int32_t kFieldCapacity = 150;        // one command-line field
inline constexpr int32_t kCommandLineCapacity = 320;  // the copy of the raw command line

// The exit status of a run.
inline constexpr int32_t kExitDone = 0;      // every file that was to be acted on was (or, in test mode, would be)
inline constexpr int32_t kExitRefused = 1;   // the command line was refused; a fatal stop ends with it too
inline constexpr int32_t kExitFailures = 2;  // the source folder could not be listed, a file got a FAILED line,
                                             // or a line could not be written to standard output

// RunSettings' Order.
inline constexpr int32_t kOrderMoveOld = 0;  // keep the newest files
inline constexpr int32_t kOrderMoveNew = 1;  // keep the oldest files

// The options of one run; set to zero before any field is filled.
struct RunSettings {
    int32_t Order;                 // kOrderMoveOld or kOrderMoveNew
    int32_t Count;                 // files left in place, taken as given
    int32_t JustCopy;              // copy instead of move
    int32_t Delete;                // delete instead of move or copy; wins over JustCopy
    int32_t Test;                  // report every line, change nothing
    char Source[kFolderCapacity];  // with a trailing separator unless empty
    char Target[kFolderCapacity];  // with a trailing separator when given
    char Match[kFieldCapacity];    // the names of the files rotated (NameMatches); empty: every file
    int32_t Age;                   // days: a file written less long ago stays; 0: no age limit
    uint64_t KeepSize;          // bytes: the first files of the order stay while their sizes add up to no more; 0: none
    char Plan[kFieldCapacity];  // the plan file the dry run writes; empty: none
    char Apply[kFieldCapacity];  // the plan file to carry out instead of a scan; empty: none
    // What the run reports (report.h), which changes no result and no plan holds:
    int32_t Json;                  // standard output in JSON lines
    int32_t Quiet;                 // standard output only for what needs a reader
    char Metrics[kFieldCapacity];  // the metrics file written at the end (metrics.h); empty: none
};

inline constexpr int32_t kMostAgeDays = 36500;
inline constexpr uint64_t kMostKeepSize = INT64_MAX;  // bytes

// A /KEEPSIZE value: decimal digits with at most one suffix K, M, G or T in
// either case, each a power of 1024 ("1048576", "500m", "10G"), up to
// kMostKeepSize bytes. 1 with the bytes stored; 0 for anything else (a sign,
// a fraction, "0x", "GB"), bytes untouched.
int32_t KeepSizeOf(const char* text, uint64_t* bytes);

// The current folder with a trailing separator; empty when the system cannot
// give it (deleted, too long for capacity - 1 characters, or on Windows one
// that the code page can only approximate), which names the current folder
// by a relative path. Returns 1.
int32_t CurrentFolder(char* buffer, int32_t capacity);

// The settings before any option: all zero, Source the current folder, Order
// 0 (MoveOld) and Count 1. Returns 1.
int32_t ResetSettings(RunSettings* settings);

// What a command line asks for before anything else: help anywhere on the
// line wins, then the version, else a run of the options.
enum RunRequest : int32_t { kRequestRun, kRequestHelp, kRequestVersion };
RunRequest FindRequest(const char* commandLine, int32_t fieldCount);

// Reads the options of fields 1 to fieldCount - 1 into settings, reporting
// every field that is no option ("Unknown command"; the channel's switch
// words too). These stop the run through the fatal stop before anything is
// listed: a value option as the last field, an empty value, a Count value
// that is not a whole number in the signed 32-bit range, an Age value that is
// not a whole number from 0 to kMostAgeDays, a KeepSize value that KeepSizeOf
// refuses, a Match pattern that holds a path separator, a folder, plan file
// or pattern of kFieldCapacity characters or more, a folder or plan file
// spelled as an option, /PLAN without /TEST or with /APPLY, and any option
// but /TEST with /APPLY. 1 when every field was an option, an option's value
// or a switch word of the channel; 0 when the run must not go on.
int32_t ReadOptions(RunSettings* settings, const char* commandLine, int32_t fieldCount);

int32_t PrintUsage();
int32_t PrintVersion();
