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
// The pool's layout is its own (pool_internal.h); callers hold a pointer.
#pragma once

#include <cstdint>

struct MemPool;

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
