// Member pools: member sizes and spacing, block growth, reset order, the
// report at destruction and the stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "channel.h"
#include "child.h"
#include "fatal.h"
#include "quarnel/diag.h"
#include "quarnel/file.h"
#include "quarnel/memory.h"
#include "quarnel/memory_internal.h"
#include "quarnel/pool_internal.h"

namespace {

const char kCaller[] = "winmain";

class Pool : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        PoolCreate(&pool, kCaller, 12);
        PoolSetMemberSize(pool, 344);
        PoolSetBlockMembers(pool, 100);
    }
    void TearDown() override {
        if (pool != nullptr) PoolDestroy(&pool);
        ChannelTest::TearDown();
    }

    std::vector<uintptr_t> Take(int count) {
        std::vector<uintptr_t> members;
        for (int i = 0; i < count; ++i) {
            members.push_back(reinterpret_cast<uintptr_t>(PoolAlloc(pool, pool->memberSize, kCaller, 30)));
        }
        return members;
    }

    MemPool* pool = nullptr;
};

TEST_F(Pool, MembersComeInAddressOrderAndThe101stOpensABlock) {
    const std::vector<uintptr_t> members = Take(101);
    for (int i = 1; i < 100; ++i) ASSERT_EQ(members[i], members[i - 1] + 344) << "member " << i;
    ASSERT_NE(pool->blocks->next, nullptr) << "a second block";
    EXPECT_EQ(pool->blocks->next->next, nullptr);
    const auto newest = reinterpret_cast<uintptr_t>(pool->blocks->start);
    EXPECT_EQ(members[100], newest + sizeof(PoolBlock) + 100 * sizeof(PoolMemberHeader)) << "its first member";
    EXPECT_EQ(pool->membersInUse, 101);
    for (uintptr_t member : members) EXPECT_EQ(member % alignof(void*), 0u);
}

TEST_F(Pool, ResetHandsOutTheSameMembersOldestBlockFirst) {
    const std::vector<uintptr_t> first = Take(150);
    *reinterpret_cast<char*>(first[0]) = 'k';
    PoolReset(pool);
    EXPECT_EQ(pool->membersInUse, 0);
    const std::vector<uintptr_t> again = Take(150);
    EXPECT_EQ(again, first);
    EXPECT_EQ(*reinterpret_cast<char*>(again[0]), 'k') << "a reset clears no member";
    EXPECT_EQ(pool->blocks->next->next, nullptr) << "no block was added";
}

TEST_F(Pool, MemberSizeChangesKeepOrReleaseTheBlocks) {
    struct Case {
        int32_t size;
        int32_t rounded;
        bool keepsBlocks;
    };
    const Case cases[] = {{344, 344, true}, {340, 344, true}, {352, 352, false}, {345, 352, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Take(1);
        const int32_t blocks = MemStatistics().blocksInUse;
        PoolSetMemberSize(pool, c.size);
        EXPECT_EQ(pool->roundedSize, c.rounded);
        EXPECT_EQ(pool->blocks != nullptr, c.keepsBlocks);
        EXPECT_EQ(MemStatistics().blocksInUse, c.keepsBlocks ? blocks : blocks - 1);
        EXPECT_NE(PoolAlloc(pool, c.size, kCaller, 1), nullptr) << "the new size is the one accepted";
    }
}

TEST_F(Pool, DestroyReportsMembersStillOutAndReleasesEverything) {
    struct Case {
        int taken;
        bool reset;
        std::string report;
    };
    const Case cases[] = {
        {3, false, "Not all pool memory was freed (3) for (winmain/12)\n"},
        {3, true, ""},
        {0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        if (pool == nullptr) {
            PoolCreate(&pool, kCaller, 12);
            PoolSetMemberSize(pool, 344);
            PoolSetBlockMembers(pool, 100);
        }
        Take(c.taken);
        if (c.reset) PoolReset(pool);
        ConsoleCapture console;
        EXPECT_EQ(PoolDestroy(&pool), 1);
        EXPECT_EQ(console.Text(), c.report);
        EXPECT_EQ(pool, nullptr);
        EXPECT_EQ(MemStatistics().blocksInUse, 0);
        EXPECT_EQ(MemStatistics().bytesInUse, 0);
    }
}

TEST_F(Pool, BlocksAndThePoolShowInTrackedMemory) {
    const MemStats created = MemStatistics();
    EXPECT_EQ(created.blocksInUse, 1) << "the pool object";
    Take(1);
    const int64_t blockSize = int64_t{sizeof(PoolBlock)} + 100 * (int64_t{sizeof(PoolMemberHeader)} + 344);
    EXPECT_EQ(pool->blocks->size, blockSize);
    EXPECT_EQ(MemStatistics().blocksInUse, 2);
    EXPECT_EQ(MemStatistics().bytesInUse, created.bytesInUse + MemRoundedSize(static_cast<int32_t>(blockSize)));
}

// --- Stops, each in a child -----------------------------------------------------------------

MemPool* ChildPool(int32_t memberSize, int32_t perBlock) {
    StartTestChannelAndMemory();
    MemPool* pool = nullptr;
    PoolCreate(&pool, kCaller, 12);
    PoolSetMemberSize(pool, memberSize);
    PoolSetBlockMembers(pool, perBlock);
    return pool;
}

CHILD_SCENARIO(PoolWrongMemberSize) { PoolAlloc(ChildPool(344, 100), 343, kCaller, 55); }
CHILD_SCENARIO(PoolFreshRefusesRequests) {
    StartTestChannelAndMemory();
    MemPool* pool = nullptr;
    PoolCreate(&pool, kCaller, 12);
    PoolAlloc(pool, 1, kCaller, 56);
}
CHILD_SCENARIO(PoolDestroyTwice) {
    MemPool* pool = ChildPool(8, 4);
    PoolDestroy(&pool);
    PoolDestroy(&pool);
}
CHILD_SCENARIO(PoolNoMembersPerBlock) { PoolAlloc(ChildPool(8, 0), 8, kCaller, 57); }
CHILD_SCENARIO(PoolBlockBeyond32Bits) { PoolAlloc(ChildPool(1 << 30, 4), 1 << 30, kCaller, 58); }
CHILD_SCENARIO(PoolNullFile) { PoolAlloc(ChildPool(8, 4), 8, nullptr, 59); }
// Sets the member size given as the scenario's argument, on a pool of one
// member per block, and takes a member.
CHILD_SCENARIO(PoolMemberSizeOf) {
    StartTestChannelAndMemory();
    MemPool* pool = nullptr;
    PoolCreate(&pool, kCaller, 12);
    PoolSetBlockMembers(pool, 1);
    const auto size = static_cast<int32_t>(std::stoll(ChildArguments().at(0)));
    PoolSetMemberSize(pool, size);
    PoolAlloc(pool, size, kCaller, 60);
    PoolReset(pool);
    PoolDestroy(&pool);
}
CHILD_SCENARIO(PoolGivenAnotherObject) {
    StartTestChannelAndMemory();
    FolderEnum* folder = nullptr;
    DirCreate(&folder);
    ReportAddress(folder);
    PoolReset(reinterpret_cast<MemPool*>(folder));
}

TEST(PoolFatal, Stops) {
    struct Case {
        const char* scenario;
        std::string message;
    };
    const auto cut =
        static_cast<int32_t>(int64_t{sizeof(PoolBlock)} + 4 * (int64_t{sizeof(PoolMemberHeader)} + (1 << 30)));
    const Case cases[] = {
        {"PoolWrongMemberSize", "Invalid pool member size (343 != 344) from (winmain/55)\n"},
        {"PoolFreshRefusesRequests", "Invalid pool member size (1 != 0) from (winmain/56)\n"},
        {"PoolDestroyTwice", "Pointer is NULL\n"},
        {"PoolNoMembersPerBlock", "Pool block needs at least one member (0 members per block)\n"},
        {"PoolBlockBeyond32Bits", "Invalid Memory Size (" + std::to_string(cut) + ")\n"},
        {"PoolNullFile", "Pointer is NULL\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ExpectFatal(RunChild(c.scenario), c.message, "pool");
    }
}

// No member size can make the pool write outside its block.
TEST(PoolFatal, MemberSizeBelowOneStops) {
    for (const int64_t size : {int64_t{-8}, int64_t{0}, int64_t{-1}, int64_t{INT32_MIN}}) {
        SCOPED_TRACE(size);
        ExpectFatal(RunChild("PoolMemberSizeOf", {std::to_string(size)}),
                    "Pool member size must be at least 1 (" + std::to_string(size) + ")\n", "pool");
    }
    const ChildResult one = RunChild("PoolMemberSizeOf", {"1"});
    EXPECT_EQ(one.status, 0) << one.out << one.err;
}

TEST(PoolFatal, AnotherObjectIsAStructMismatch) {
    const ChildResult child = RunChild("PoolGivenAnotherObject");
    ExpectFatal(child, "Struct mismatch pointer (0x" + ReportedAddressText(child) + ":file != pool)\n", "pool");
}

}  // namespace
