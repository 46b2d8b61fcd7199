// Rotaline: rotates the files of one folder. ToolMain starts the channel and
// tracked memory, fills RunSettings from defaults, the current folder and the
// options, then prints the usage text (no options) or runs the folder scan,
// and shuts both down again.
#pragma once

#include <cstdint>

inline constexpr int32_t kFolderCapacity = 320;       // a folder path
inline constexpr int32_t kFieldCapacity = 150;        // one command-line field
inline constexpr int32_t kCommandLineCapacity = 320;  // the copy of the raw command line

// The options of one run; set to zero before any field is filled.
struct RunSettings {
    int32_t Order;                 // 0: keep the newest, act on older files; 1: keep the oldest
    int32_t Count;                 // files left in place, taken as given
    int32_t JustCopy;              // copy instead of move
    int32_t Delete;                // delete instead of move or copy; wins over JustCopy
    int32_t Test;                  // report every line, change nothing
    char Source[kFolderCapacity];  // with a trailing separator unless empty
    char Target[kFolderCapacity];  // with a trailing separator when given
};

// The current folder with a trailing separator; empty when the system cannot
// give it (deleted, or too long for capacity - 1 characters), which lists the
// current folder by a relative path. Returns 1.
int32_t CurrentFolder(char* buffer, int32_t capacity);

// The settings before any option: all zero, Source the current folder, Order
// 0 (MoveOld) and Count 1. Returns 1.
int32_t ResetSettings(RunSettings* settings);

// Reads the options of fields 1 to fieldCount - 1 into settings, reporting
// unknown ones. These stop the run before anything is listed: a value option
// as the last field, a Count value that is no number in the signed 32-bit
// range (a number followed by other text gives the number) and a folder
// value of kFieldCapacity characters or more. Returns 1.
int32_t ReadOptions(RunSettings* settings, const char* commandLine, int32_t fieldCount);

int32_t PrintUsage();
