// The crew of threads that compress and check blocks of gzip members
// (gzip_member.h) for the main thread.
//
// The main thread gives each piece of work as a WorkItem and takes the items
// back once they are done, in whatever order they end; every line, every
// file action and every decision stays with it. A worker only runs zlib on
// the memory an item names: it starts with every signal blocked, prints
// nothing, stops nothing (a failure is the item's result) and touches no
// file. Each worker has its own GzipCoder, made on the main thread when the
// crew starts, so that no worker allocates.
//
// With one thread the crew starts none: WorkersGive does the work at once on
// the caller's thread.
#pragma once

#include <cstdint>

#include "gzip_member.h"

enum WorkKind : int32_t { kWorkDeflate, kWorkInflate };

struct WorkItem {
    int32_t kind;  // a WorkKind
    // kWorkDeflate: the block, and room for its output (GzipBlockBound bytes).
    GzipBlockIn block;
    uint8_t* out;
    GzipBlockOut made;  // set by the work
    // kWorkInflate: the span read back, its scratch room included.
    GzipSpanIn span;
    int32_t ok;  // set by the work: 1, or 0 where zlib failed or the span did not check
    // The caller's own: which file and block the item is of.
    uint64_t sequence;
    void* owner;
    WorkItem* next;  // the crew's
};

struct Workers;

// A crew of threads (1 to kMostThreads) with coders of level. Null when a
// coder cannot be made; where the system starts fewer threads than asked,
// the crew works with those it has (none: on the caller's thread).
Workers* WorkersStart(int32_t threads, int32_t level);

// The threads the crew has (0: the work is done by WorkersGive itself).
int32_t WorkersThreads(const Workers* workers);

// Hands item to the crew. The item and the memory it names are the crew's
// until WorkersTake gives it back.
void WorkersGive(Workers* workers, WorkItem* item);

// An item given and done, waiting for one where none is done yet; null when
// no item is out.
WorkItem* WorkersTake(Workers* workers);

// Waits for every item given, which are dropped, ends the threads and frees
// the crew; *workers becomes null.
void WorkersStop(Workers** workers);
