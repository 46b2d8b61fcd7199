// The line of progress on standard error while a file takes long to write
// compressed: "rotaline: [app.log.3] 42% at 118M/s", kept on one line with a
// carriage return and erased when the file is done, so that nothing of it is
// left between the lines of standard output. It shows only where standard
// error is a terminal, and only once a file has taken more than
// kProgressAfterMs; then at most every kProgressEveryMs.
#pragma once

#include <cstdint>

inline constexpr int64_t kProgressAfterMs = 1000;
inline constexpr int64_t kProgressEveryMs = 250;

struct Progress {
    const char* name;
    uint64_t size;       // the bytes the file has
    int64_t started;     // OsSteadyMilliseconds at the start
    int64_t shownAt;     // when it was last shown; 0: never
    int32_t shownWidth;  // the characters of the line shown
    int32_t terminal;    // 1: standard error is a terminal
};

// A file of size bytes begins.
void ProgressBegin(Progress* progress, const char* name, uint64_t size);
// done of its bytes are read.
void ProgressAdvance(Progress* progress, uint64_t done);
// The file is done: the line, where one is shown, is erased.
void ProgressEnd(Progress* progress);

// The line for done bytes after elapsedMs into line (kProgressLineCapacity);
// its length.
inline constexpr int32_t kProgressLineCapacity = 400;
int32_t ProgressLine(const Progress* progress, uint64_t done, int64_t elapsedMs, char* line);
