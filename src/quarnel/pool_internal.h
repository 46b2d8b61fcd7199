// The member pool's layout, for the pool itself and its tests.
//
// A block is one tracked allocation:
//
//   +-----------+-------------------------------+---------------------------+
//   | PoolBlock | header 0 | header 1 | ...      | area 0 | area 1 | ...      |
//   +-----------+-------------------------------+---------------------------+
//                 each header: member address    each area: the rounded
//                 and the next free header       member size, (size + 7) & ~7
//
// The free list is threaded through the member headers, across blocks.
#pragma once

#include <cstdint>

#include "pool.h"

struct PoolMemberHeader {
    void* address;               // the member's bytes in its block
    PoolMemberHeader* nextFree;  // next header of the pool's free list
};

struct PoolBlock {
    void* start;          // the block's own address, as tracked memory returned it
    int32_t size;         // bytes asked of tracked memory for this block
    int32_t memberCount;  // members per block when the block was added
    PoolBlock* next;      // the block added before this one
};

struct MemPool {
    const char* tag;          // the pool module's name, compared by address
    const char* creatorFile;  // where the pool was created (not copied)
    int32_t creatorLine;
    int32_t memberSize;       // the only size PoolAlloc accepts
    int32_t roundedSize;      // spacing of members in a block
    int32_t membersPerBlock;  // for blocks added from now on
    int32_t membersInUse;
    PoolMemberHeader* freeList;
    PoolBlock* blocks;  // newest first
};
