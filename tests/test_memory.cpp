// Tracked memory: block sizes, guards, counts, the stops and the reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "channel.h"
#include "child.h"
#include "fatal.h"
#include "quarnel/diag.h"
#include "quarnel/memory.h"
#include "quarnel/memory_internal.h"

namespace {

const char kCaller[] = "winmain";
constexpr int32_t kCallerLine = 321;

class TrackedMemory : public ChannelTest {};

TEST(MemRoundedSize, RequestPlusEightRoundedUpToFour) {
    struct Case {
        int32_t size;
        int64_t rounded;
    };
    const Case cases[] = {{1, 12}, {4, 12}, {5, 16}, {8, 16}, {9, 20}, {344, 352}, {INT32_MAX, 2147483656LL}};
    for (const Case& c : cases) EXPECT_EQ(MemRoundedSize(c.size), c.rounded) << c.size;
}

TEST(MemGuardPattern, ComesFromTheBlockAddress) {
    unsigned char guard[4];
    MemGuardPattern(0x00350A08u, guard);
    const unsigned char expected[4] = {0xC4, 0xC8, 0x4E, 0x8D};
    EXPECT_EQ(std::string(guard, guard + 4), std::string(expected, expected + 4));
}

TEST_F(TrackedMemory, BlocksAreGuardedZeroedAlignedAndCounted) {
    const MemStats before = MemStatistics();
    auto* area = static_cast<unsigned char*>(MemAlloc(5, kCaller, kCallerLine));
    const auto start = reinterpret_cast<uintptr_t>(area) - 4;
    unsigned char guard[4];
    MemGuardPattern(start, guard);
    EXPECT_EQ(std::string(area - 4, area), std::string(guard, guard + 4)) << "head guard";
    EXPECT_EQ(std::string(area + 8, area + 12), std::string(guard, guard + 4)) << "tail guard";
    EXPECT_EQ(std::string(area, area + 8), std::string(8, '\0'));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % alignof(void*), 0u) << "the area holds pointers";
    void* small = MemAlloc(1, kCaller, kCallerLine);
    const MemStats during = MemStatistics();
    EXPECT_EQ(during.blocksInUse, before.blocksInUse + 2);
    EXPECT_EQ(during.bytesInUse, before.bytesInUse + 28);
    EXPECT_LE(during.lowestStart, start);
    EXPECT_GE(during.highestEnd, start + 16);
    area[5] = area[6] = area[7] = 0xEE;  // spare bytes are never compared
    EXPECT_EQ(MemFree(area, 5, kCaller, kCallerLine), nullptr);
    EXPECT_EQ(MemFree(small, 1, kCaller, kCallerLine), nullptr);
    const MemStats after = MemStatistics();
    EXPECT_EQ(after.blocksInUse, 0);
    EXPECT_EQ(after.bytesInUse, 0);
    EXPECT_EQ(after.peakBlocks, 2);
    EXPECT_EQ(after.peakBytes, 28);
    EXPECT_EQ(after.lowestStart, during.lowestStart) << "the bounds only widen";
    EXPECT_EQ(after.highestEnd, during.highestEnd);
}

TEST_F(TrackedMemory, StartupAndShutdownReports) {
    const std::string rule(79, '=');
    struct Case {
        uint32_t flags;
        int32_t limit;
        int32_t blocks;
        int32_t size;
        std::string startup;
        std::string shutdown;
    };
    const Case cases[] = {
        {kTestChannel, kMemNoLimit, 0, 0, "", ""},
        {kTestChannel, kMemNoLimit, 1, 1, "", "Not all memory was free'd (1 / 12b)\n"},
        {kTestChannel, kMemNoLimit, 3, 1000, "", "Not all memory was free'd (3 / 2k)\n"},
        {kTestChannel | kDiagDebugReports, kMemNoLimit, 1, 1,
         "====[Memory Init]" + std::string(62, '=') + "\nMemory Initialized (Maximum)\n" + rule + "\n",
         "====[Memory Remove]" + std::string(60, '=') + "\nMaximum Memory in use (1 / 0k)\n" +
             "Not all memory was free'd (1 / 12b)\n" + rule + "\n"},
        {kTestChannel | kDiagDebugReports, 1 << 20, 0, 0,
         "====[Memory Init]" + std::string(62, '=') + "\nMemory Initialized (limit 1024k)\n" + rule + "\n",
         "====[Memory Remove]" + std::string(60, '=') + "\nMaximum Memory in use (0 / 0k)\n" + rule + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks of " << c.size << ", flags " << c.flags);
        DiagConfigure(nullptr, c.flags);
        ConsoleCapture startup;
        MemStartup(c.limit);
        EXPECT_EQ(startup.Text(), c.startup);
        std::vector<void*> out;
        for (int32_t i = 0; i < c.blocks; ++i) out.push_back(MemAlloc(c.size, kCaller, kCallerLine));
        ConsoleCapture shutdown;
        MemShutdown();
        EXPECT_EQ(shutdown.Text(), c.shutdown);
        for (void* block : out) MemFree(block, c.size, kCaller, kCallerLine);
    }
}

TEST_F(TrackedMemory, PeaksAfterReleaseUnderDebugReports) {
    MemFree(MemAlloc(1, kCaller, kCallerLine), 1, kCaller, kCallerLine);
    DiagConfigure(nullptr, kTestChannel | kDiagDebugReports);
    ConsoleCapture console;
    MemShutdown();
    EXPECT_NE(console.Text().find("Maximum Memory in use (1 / 0k)\n"), std::string::npos);
}

// --- Stops, each in a child ---------------------------------------------------------------

CHILD_SCENARIO(MemAllocZero) {
    StartTestChannelAndMemory();
    MemAlloc(0, kCaller, kCallerLine);
}
CHILD_SCENARIO(MemFreeMinusOne) {
    StartTestChannelAndMemory();
    MemFree(MemAlloc(4, kCaller, 1), -1, kCaller, kCallerLine);
}
CHILD_SCENARIO(MemAllocBeforeStartup) {
    StartTestChannel();
    MemAlloc(1, kCaller, kCallerLine);
}
CHILD_SCENARIO(MemAllocPastTheLimit) {
    StartTestChannelAndMemory(100);
    MemAlloc(60, kCaller, 1);
    MemAlloc(30, kCaller, kCallerLine);
}
CHILD_SCENARIO(MemAllocNearTheMaximum) {
    StartTestChannelAndMemory();
    MemAlloc(INT32_MAX, kCaller, kCallerLine);
}
CHILD_SCENARIO(MemFreeNull) {
    StartTestChannelAndMemory();
    MemFree(nullptr, 8, kCaller, kCallerLine);
}
CHILD_SCENARIO(MemFreeOutsideTheBounds) {
    StartTestChannelAndMemory();
    MemAlloc(4, kCaller, 1);
    MemFree(reinterpret_cast<void*>(uintptr_t{16}), 4, kCaller, kCallerLine);
}

TEST(TrackedMemoryFatal, StopsNameTheCaller) {
    struct Case {
        const char* scenario;
        std::string message;
    };
    const Case cases[] = {
        {"MemAllocZero", "Invalid Memory Size (0)\n"},
        {"MemFreeMinusOne", "Invalid Memory Size (-1)\n"},
        {"MemAllocBeforeStartup", "Memory exceeds limit ((0 + 12) / 0)\n"},
        {"MemAllocPastTheLimit", "Memory exceeds limit ((68 + 40) / 100)\n"},
        {"MemAllocNearTheMaximum", "Memory exceeds limit ((0 + 2147483656) / 2147483647)\n"},
        {"MemFreeNull", "No Memory address to free (8 / 16)\n"},
        {"MemFreeOutsideTheBounds", "Invalid memory address (4) <From:0x0000000C To:0x00000010>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ExpectFatalAt(RunChild(c.scenario), c.message, kCaller, kCallerLine);
    }
}

// A 5-byte block: the caller's area is 8 bytes, the tail guard follows it.
CHILD_SCENARIO(MemTailGuardTouched) {
    StartTestChannelAndMemory();
    auto* area = static_cast<unsigned char*>(MemAlloc(5, kCaller, 1));
    ReportAddress(area);
    area[8] ^= 0xFF;
    MemFree(area, 5, kCaller, kCallerLine);
}
CHILD_SCENARIO(MemHeadGuardTouched) {
    StartTestChannelAndMemory();
    auto* area = static_cast<unsigned char*>(MemAlloc(5, kCaller, 1));
    ReportAddress(area);
    area[0] = 0xAB;
    area[-1] ^= 0xFF;
    MemFree(area, 5, kCaller, kCallerLine);
}

std::string Hex2(unsigned value) { return AddressText(value).substr(6); }

std::string GuardBytes(const unsigned char* bytes, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " " + Hex2(bytes[i]);
    return text;
}

struct GuardReport {
    std::string report;
    unsigned char guard[4];
};

GuardReport ExpectedGuardReport(const ChildResult& child, int before, int after) {
    GuardReport expected;
    const std::string address = ReportedAddressText(child);
    MemGuardPattern(std::stoull(address, nullptr, 16) - 4, expected.guard);
    expected.report = "Memory corrupt (5) <Addr:0x" + address + " Before:" + std::to_string(before) +
                      " After:" + std::to_string(after) + " Max:4>\n";
    return expected;
}

TEST(TrackedMemoryFatal, TailGuardCorruptionIsReportedPieceByPiece) {
    const ChildResult child = RunChild("MemTailGuardTouched");
    GuardReport expected = ExpectedGuardReport(child, 0, 1);
    const unsigned char found[4] = {static_cast<unsigned char>(expected.guard[0] ^ 0xFF), expected.guard[1],
                                    expected.guard[2], expected.guard[3]};
    ExpectFatalAt(child, expected.report, kCaller, kCallerLine,
                  expected.report + "Expected:" + GuardBytes(expected.guard, 4) +
                      "\nAfter corruption:" + GuardBytes(found, 4) + "\n");
}

TEST(TrackedMemoryFatal, HeadGuardCorruptionShowsPriorBytes) {
    const ChildResult child = RunChild("MemHeadGuardTouched");
    GuardReport expected = ExpectedGuardReport(child, 1, 0);
    const unsigned char found[8] = {expected.guard[0],
                                    expected.guard[1],
                                    expected.guard[2],
                                    static_cast<unsigned char>(expected.guard[3] ^ 0xFF),
                                    0xAB,
                                    0,
                                    0,
                                    0};
    ExpectFatalAt(child, expected.report, kCaller, kCallerLine,
                  expected.report + "Expected:" + GuardBytes(expected.guard, 4) +
                      "\nPrior corruption:" + GuardBytes(found, 8) + "\n");
}

}  // namespace
