#include "pool.h"

#include "check.h"
#include "diag.h"
#include "memory.h"
#include "pool_internal.h"
#include "tags.h"

const char kPoolTag[] = "pool";

namespace {

constexpr const char* kModule = kPoolTag;

unsigned char* Bytes(void* address) { return static_cast<unsigned char*>(address); }

PoolMemberHeader* FirstHeader(PoolBlock* block) {
    return reinterpret_cast<PoolMemberHeader*>(Bytes(block->start) + sizeof(PoolBlock));
}

// Puts the block's members at the front of the free list, in address order.
void ThreadBlock(MemPool* pool, PoolBlock* block) {
    PoolMemberHeader* headers = FirstHeader(block);
    unsigned char* areas = Bytes(headers + block->memberCount);
    for (int32_t i = 0; i < block->memberCount; ++i) {
        headers[i].address = areas + static_cast<std::ptrdiff_t>(i) * pool->roundedSize;
        headers[i].nextFree = &headers[i + 1];
    }
    headers[block->memberCount - 1].nextFree = pool->freeList;
    pool->freeList = headers;
    unsigned char* end = areas + static_cast<std::ptrdiff_t>(block->memberCount) * pool->roundedSize;
    const int64_t laidOut = end - Bytes(block->start);
    if (laidOut != block->size) {
        CheckFail(kModule, __LINE__, "Pool corrupted (%d != %d) [0x%p 0x%p]\n", static_cast<int32_t>(laidOut),
                  block->size, static_cast<const void*>(end), block->start);
    }
}

void AddBlock(MemPool* pool) {
    const int32_t count = pool->membersPerBlock;
    if (count < 1) CheckFail(kModule, __LINE__, "Pool block needs at least one member (%d members per block)\n", count);
    const int64_t size =
        int64_t{sizeof(PoolBlock)} + int64_t{count} * (int64_t{sizeof(PoolMemberHeader)} + pool->roundedSize);
    // A size beyond a signed 32-bit count cannot be asked for: cut to 32 bits it
    // would name a smaller block than the members need.
    if (size < 1 || size > INT32_MAX)
        CheckFail(kModule, __LINE__, "Invalid Memory Size (%d)\n", static_cast<int32_t>(size));
    auto* block = static_cast<PoolBlock*>(MemAlloc(static_cast<int32_t>(size), kModule, __LINE__));
    block->start = block;
    block->size = static_cast<int32_t>(size);
    block->memberCount = count;
    block->next = pool->blocks;
    pool->blocks = block;
    ThreadBlock(pool, block);
}

void ReleaseBlocks(MemPool* pool) {
    for (PoolBlock* block = pool->blocks; block != nullptr;) {
        PoolBlock* next = block->next;
        MemFree(block->start, block->size, kModule, __LINE__);
        block = next;
    }
    pool->blocks = nullptr;
    pool->freeList = nullptr;
    pool->membersInUse = 0;
}

// Members are spaced by the size rounded up to a multiple of 8. Computed wide
// and then cut: a size within 7 of the 32-bit maximum rounds to a value that
// no block size can hold, and the block-size check refuses it.
int32_t RoundedMemberSize(int32_t size) { return static_cast<int32_t>((int64_t{size} + 7) & ~int64_t{7}); }

}  // namespace

int32_t PoolCreate(MemPool** pool, const char* file, int32_t line) {
    CheckPointer(pool, kModule);
    auto* created = static_cast<MemPool*>(MemAlloc(sizeof(MemPool), kModule, __LINE__));
    *created = MemPool{};
    created->tag = kModule;
    created->creatorFile = file;
    created->creatorLine = line;
    *pool = created;
    return 1;
}

int32_t PoolSetMemberSize(MemPool* pool, int32_t size) {
    CheckTagged(pool, kModule);
    // A rounded size below 8 would lay members out over their own headers and
    // past the end of the block.
    if (size < 1) CheckFail(kModule, __LINE__, "Pool member size must be at least 1 (%d)\n", size);
    pool->memberSize = size;
    const int32_t rounded = RoundedMemberSize(size);
    if (rounded != pool->roundedSize) {
        ReleaseBlocks(pool);
        pool->roundedSize = rounded;
    }
    return 1;
}

int32_t PoolSetBlockMembers(MemPool* pool, int32_t count) {
    CheckTagged(pool, kModule);
    pool->membersPerBlock = count;
    return 1;
}

void* PoolAlloc(MemPool* pool, int32_t size, const char* file, int32_t line) {
    CheckTagged(pool, kModule);
    CheckPointer(file, kModule);
    if (size != pool->memberSize) {
        CheckFail(kModule, __LINE__, "Invalid pool member size (%d != %d) from (%s/%d)\n", size, pool->memberSize, file,
                  line);
    }
    if (pool->freeList == nullptr) AddBlock(pool);
    PoolMemberHeader* header = pool->freeList;
    pool->freeList = header->nextFree;
    ++pool->membersInUse;
    return header->address;
}

int32_t PoolReset(MemPool* pool) {
    CheckTagged(pool, kModule);
    pool->freeList = nullptr;
    for (PoolBlock* block = pool->blocks; block != nullptr; block = block->next) ThreadBlock(pool, block);
    pool->membersInUse = 0;
    return 1;
}

int32_t PoolDestroy(MemPool** pool) {
    CheckPointer(pool, kModule);
    CheckTagged(*pool, kModule);
    MemPool* doomed = *pool;
    if (doomed->membersInUse > 0) {
        DiagPrint("Not all pool memory was freed (%d) for (%s/%d)\n", doomed->membersInUse, doomed->creatorFile,
                  doomed->creatorLine);
    }
    ReleaseBlocks(doomed);
    *pool = static_cast<MemPool*>(MemFree(doomed, sizeof(MemPool), kModule, __LINE__));
    return 1;
}
