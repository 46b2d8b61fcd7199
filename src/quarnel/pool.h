// Member pools: many records of one size without one heap request each.
//
// A pool takes blocks of `members per block` members from tracked memory and
// hands members out one by one, in address order within a block. Members are
// taken back only all at once: PoolReset makes every member free again and
// keeps the blocks (the oldest block's members come first afterwards);
// PoolDestroy gives everything back. A member handed out again after a reset
// holds what its last user left in it.
//
// Use: PoolCreate, PoolSetMemberSize, PoolSetBlockMembers (at least 1), then
// PoolAlloc with exactly the member size, PoolReset, PoolDestroy.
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

int32_t PoolCreate(MemPool** pool, const char* file, int32_t line);

// Releases all blocks when the rounded size changes. A size below 1 is a
// fatal stop.
int32_t PoolSetMemberSize(MemPool* pool, int32_t size);

int32_t PoolSetBlockMembers(MemPool* pool, int32_t count);

// A free member (adding a block when none is free); never null.
void* PoolAlloc(MemPool* pool, int32_t size, const char* file, int32_t line);

int32_t PoolReset(MemPool* pool);

// Releases all blocks and the pool, and stores null through pool.
int32_t PoolDestroy(MemPool** pool);
