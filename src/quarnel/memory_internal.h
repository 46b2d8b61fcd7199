// Tracked memory's counts and block arithmetic, for its tests.
#pragma once

#include <cstdint>

#include "memory.h"

struct MemStats {
    int32_t blocksInUse;
    int32_t bytesInUse;
    int32_t limit;
    int32_t peakBlocks;
    int32_t peakBytes;
    uintptr_t lowestStart;
    uintptr_t highestEnd;
};

MemStats MemStatistics();

// The block's size R for a request, computed without overflow.
int64_t MemRoundedSize(int32_t size);

// The four guard bytes of a block that starts at blockStart.
void MemGuardPattern(uintptr_t blockStart, unsigned char guard[4]);
