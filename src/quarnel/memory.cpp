#include "memory.h"

#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "memory_internal.h"
#include "os/os.h"

namespace {

constexpr int32_t kGuardWidth = 4;
constexpr uintptr_t kHeadPad = sizeof(void*) - 4;  // see the header: 0 on 32-bit builds

struct TrackerState {
    int32_t blocksInUse = 0;
    int32_t bytesInUse = 0;
    int32_t limit = 0;
    int32_t peakBlocks = 0;
    int32_t peakBytes = 0;
    uintptr_t lowestStart = UINTPTR_MAX;
    uintptr_t highestEnd = 0;
};

TrackerState tracker;

unsigned char* BlockAt(uintptr_t start) { return reinterpret_cast<unsigned char*>(start); }

// Records the caller's location (the lock is held) and stops.
template <class... Values>
[[noreturn]] void StopAtCaller(const char* file, int32_t line, const char* format, const Values&... values) {
    DiagSetLocation(file, line);
    DiagFatal(format, values...);
}

bool DebugReports() { return (DiagFlags() & kDiagDebugReports) != 0; }

void PrintBytes(const char* title, const unsigned char* bytes, int32_t count) {
    DiagPrintNoLock(title);
    for (int32_t i = 0; i < count; ++i) DiagPrintNoLock(" %.2X", bytes[i]);
    DiagPrintNoLock("\n");
}

int32_t CountDifferences(const unsigned char* guard, const unsigned char* expected) {
    int32_t differences = 0;
    for (int32_t i = 0; i < kGuardWidth; ++i) differences += guard[i] != expected[i] ? 1 : 0;
    return differences;
}

// Compares both guards of a block with the pattern; on any difference reports
// the block piece by piece and stops at the caller's location.
void CheckGuards(uintptr_t start, int32_t size, int64_t rounded, const char* file, int32_t line) {
    unsigned char expected[kGuardWidth];
    MemGuardPattern(start, expected);
    const unsigned char* head = BlockAt(start);
    const unsigned char* tail = BlockAt(start + static_cast<uintptr_t>(rounded) - kGuardWidth);
    const int32_t before = CountDifferences(head, expected);
    const int32_t after = CountDifferences(tail, expected);
    if (before == 0 && after == 0) return;
    const char* report = "Memory corrupt (%d) <Addr:0x%p Before:%d After:%d Max:%d>\n";
    const void* area = BlockAt(start + kGuardWidth);
    DiagPrintNoLock(report, size, area, before, after, kGuardWidth);
    PrintBytes("Expected:", expected, kGuardWidth);
    if (before != 0) PrintBytes("Prior corruption:", head, 2 * kGuardWidth);
    // The tail guard is the last thing the block owns: the dump shows its four
    // bytes and nothing after them.
    if (after != 0) PrintBytes("After corruption:", tail, kGuardWidth);
    StopAtCaller(file, line, report, size, area, before, after, kGuardWidth);
}

void RaisePeaks() {
    if (tracker.blocksInUse > tracker.peakBlocks) tracker.peakBlocks = tracker.blocksInUse;
    if (tracker.bytesInUse > tracker.peakBytes) tracker.peakBytes = tracker.bytesInUse;
}

}  // namespace

int64_t MemRoundedSize(int32_t size) { return (int64_t{size} + 11) & ~int64_t{3}; }

void MemGuardPattern(uintptr_t blockStart, unsigned char guard[4]) {
    for (int i = 0; i < kGuardWidth; ++i) guard[i] = static_cast<unsigned char>(((blockStart >> i) ^ 0xCC) & 0xFF);
}

MemStats MemStatistics() {
    return {tracker.blocksInUse, tracker.bytesInUse,  tracker.limit,     tracker.peakBlocks,
            tracker.peakBytes,   tracker.lowestStart, tracker.highestEnd};
}

int32_t MemStartup(int32_t limit) {
    if (DebugReports()) DiagSection("Memory Init");
    tracker.blocksInUse = tracker.bytesInUse = tracker.peakBlocks = tracker.peakBytes = 0;
    tracker.limit = limit;
    OsHeapKeepReleased();
    if (DebugReports()) {
        if (limit == kMemNoLimit) {
            DiagPrint("Memory Initialized (Maximum)\n");
        } else {
            DiagPrint("Memory Initialized (limit %dk)\n", limit >> 10);
        }
        DiagSection(nullptr);
    }
    return 1;
}

int32_t MemShutdown() {
    if (DebugReports()) {
        DiagSection("Memory Remove");
        DiagPrint("Maximum Memory in use (%d / %dk)\n", tracker.peakBlocks, tracker.peakBytes >> 10);
    }
    if (tracker.bytesInUse >= 1024) {
        DiagPrint("Not all memory was free'd (%d / %dk)\n", tracker.blocksInUse, tracker.bytesInUse >> 10);
    } else if (tracker.bytesInUse != 0) {
        DiagPrint("Not all memory was free'd (%d / %db)\n", tracker.blocksInUse, tracker.bytesInUse);
    }
    if (DebugReports()) DiagSection(nullptr);
    return 1;
}

void* MemAlloc(int32_t size, const char* file, int32_t line) {
    DiagLock();
    if (size < 1) StopAtCaller(file, line, "Invalid Memory Size (%d)\n", size);
    const int64_t rounded = MemRoundedSize(size);
    // The rounded size is shown whole, so a request near the 32-bit limit reads right.
    if (tracker.bytesInUse + rounded > tracker.limit) {
        StopAtCaller(file, line, "Memory exceeds limit ((%d + %I64d) / %d)\n", tracker.bytesInUse, rounded,
                     tracker.limit);
    }
    const auto r = static_cast<int32_t>(rounded);  // fits: it is within the limit
    void* heap = std::malloc(static_cast<std::size_t>(r) + kHeadPad);
    if (heap == nullptr) StopAtCaller(file, line, "No Memory available (%d / %d)\n", size, r);
    const uintptr_t start = reinterpret_cast<uintptr_t>(heap) + kHeadPad;
    const uintptr_t end = start + static_cast<uintptr_t>(r);
    if (start < tracker.lowestStart) tracker.lowestStart = start;
    if (end > tracker.highestEnd) tracker.highestEnd = end;
    unsigned char* block = BlockAt(start);
    MemGuardPattern(start, block);
    std::memset(block + kGuardWidth, 0, static_cast<std::size_t>(r - 2 * kGuardWidth));
    std::memcpy(block + r - kGuardWidth, block, kGuardWidth);  // the tail guard repeats the head
    ++tracker.blocksInUse;
    tracker.bytesInUse += r;
    RaisePeaks();
    DiagUnlock();
    return block + kGuardWidth;
}

void* MemFree(void* pointer, int32_t size, const char* file, int32_t line) {
    DiagLock();
    if (size < 1) StopAtCaller(file, line, "Invalid Memory Size (%d)\n", size);
    const int64_t rounded = MemRoundedSize(size);
    if (pointer == nullptr) {
        StopAtCaller(file, line, "No Memory address to free (%d / %I64d)\n", size, rounded);
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(pointer) - kGuardWidth;
    const uintptr_t last = start + static_cast<uintptr_t>(size);
    const auto within = [](uintptr_t address) {
        return address >= tracker.lowestStart && address <= tracker.highestEnd;
    };
    if (!within(start) || !within(last)) {
        StopAtCaller(file, line, "Invalid memory address (%d) <From:0x%p To:0x%p>\n", size,
                     reinterpret_cast<const void*>(start), reinterpret_cast<const void*>(last));
    }
    CheckGuards(start, size, rounded, file, line);
    std::memset(BlockAt(start), 0, static_cast<std::size_t>(rounded));
    std::free(BlockAt(start - kHeadPad));
    --tracker.blocksInUse;
    tracker.bytesInUse = static_cast<int32_t>(tracker.bytesInUse - rounded);
    DiagUnlock();
    return nullptr;
}
