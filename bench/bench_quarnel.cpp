// Speed of the library's hot paths, each beside the peer a user would pick
// instead: the folder scan's report lines against the C library's snprintf,
// the list sort against std::forward_list::sort (and the scan's own sort of
// its records), pool members against one heap request per record; then the
// tracked heap, a folder listing and a line to the log file.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <forward_list>
#include <fstream>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "quarnel/cmdline.h"
#include "quarnel/diag.h"
#include "quarnel/file.h"
#include "quarnel/listsort.h"
#include "quarnel/memory.h"
#include "quarnel/pool.h"
#include "quarnel/text.h"
#include "rotaline/scan.h"

namespace {

// --- Report lines: TextFormat against snprintf --------------------------------

enum class Printer { TextFormat, Snprintf };

template <Printer printer, class... Values>
int Print(char* buffer, const char* format, const Values&... values) {
    if constexpr (printer == Printer::TextFormat) {
        return TextFormat(buffer, kDiagTextCapacity, format, values...);
    } else {
        return std::snprintf(buffer, kDiagTextCapacity, format, values...);
    }
}

// The values the folder scan passes for one file, the target and the total.
template <Printer printer>
int FileLine(char* buffer, const char* format) {
    return Print<printer>(buffer, format, 12, 31, 1999, 23, 59, "server-2024-12-31.log");
}
template <Printer printer>
int TargetLine(char* buffer, const char* format) {
    return Print<printer>(buffer, format, "/var/log/server/old/");
}
template <Printer printer>
int DoneLine(char* buffer, const char* format) {
    return Print<printer>(buffer, format, 1234);
}

using LinePrinter = int (*)(char* buffer, const char* format);

struct ReportLine {
    const char* name;
    const char* format;
    LinePrinter textFormat;
    LinePrinter snprintf;
};

const ReportLine kReportLines[] = {
    {"SKIP", "SKIP   -> %.2d/%.2d/%.4d %.2d:%.2d [%s]\n", FileLine<Printer::TextFormat>, FileLine<Printer::Snprintf>},
    {"MOVE", "MOVE   -> %.2d/%.2d/%.4d %.2d:%.2d [%s]\n", FileLine<Printer::TextFormat>, FileLine<Printer::Snprintf>},
    {"DELETE", "DELETE -> %.2d/%.2d/%.4d %.2d:%.2d [%s]\n", FileLine<Printer::TextFormat>, FileLine<Printer::Snprintf>},
    {"TARGET", "TARGET -> [%s]\n", TargetLine<Printer::TextFormat>, TargetLine<Printer::Snprintf>},
    {"DONE", "DONE   -> %d moved\n", DoneLine<Printer::TextFormat>, DoneLine<Printer::Snprintf>},
};

void BM_ReportLine(benchmark::State& state, const char* format, LinePrinter print) {
    char buffer[kDiagTextCapacity];
    for (auto _ : state) {
        benchmark::DoNotOptimize(print(buffer, format));
        benchmark::ClobberMemory();
    }
}

// A race between printers is fair only when both print the same bytes.
bool PrintersAgree(const ReportLine& line) {
    char ours[kDiagTextCapacity];
    char theirs[kDiagTextCapacity];
    const int ourCount = line.textFormat(ours, line.format);
    const int theirCount = line.snprintf(theirs, line.format);
    return ourCount == theirCount && std::strcmp(ours, theirs) == 0;
}

void RegisterReportLines() {
    for (const ReportLine& line : kReportLines) {
        if (!PrintersAgree(line)) {
            std::fprintf(stderr, "TextFormat and snprintf print the %s line differently\n", line.name);
            std::exit(1);
        }
        const std::string name = std::string("BM_ReportLine/") + line.name;
        benchmark::RegisterBenchmark((name + "/TextFormat").c_str(), BM_ReportLine, line.format, line.textFormat);
        benchmark::RegisterBenchmark((name + "/snprintf").c_str(), BM_ReportLine, line.format, line.snprintf);
    }
}

// --- Sorting a list: ListMergeSort against std::forward_list::sort ------------

// Both sorts get the same keys in the same list order, and nodes of the same
// size laid out in memory in list order, as records made one after another
// are.
std::vector<int32_t> RandomKeys(std::size_t count) {
    std::mt19937 random(7);
    std::vector<int32_t> keys(count);
    for (int32_t& key : keys) key = static_cast<int32_t>(random());
    return keys;
}

struct Node {
    int32_t key;
    Node* next;
};

void* NextOf(void* node) { return static_cast<Node*>(node)->next; }
int32_t SetNextOf(void* node, void* next) {
    static_cast<Node*>(node)->next = static_cast<Node*>(next);
    return 1;
}
int32_t Compare(void*, void* a, void* b) { return static_cast<Node*>(a)->key > static_cast<Node*>(b)->key; }

void BM_ListMergeSort(benchmark::State& state) {
    const std::vector<int32_t> keys = RandomKeys(static_cast<std::size_t>(state.range(0)));
    std::vector<Node> nodes(keys.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < keys.size(); ++i)
            nodes[i] = {keys[i], i + 1 < keys.size() ? &nodes[i + 1] : nullptr};
        state.ResumeTiming();
        benchmark::DoNotOptimize(ListMergeSort(&nodes[0], nullptr, Compare, NextOf, SetNextOf));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The nodes come from an arena in allocation order: a heap's free lists would
// hand back the nodes of the last round in sorted, that is random, order.
void BM_ForwardListSort(benchmark::State& state) {
    const std::vector<int32_t> keys = RandomKeys(static_cast<std::size_t>(state.range(0)));
    std::vector<std::byte> storage(keys.size() * 64 + 4096);
    for (auto _ : state) {
        state.PauseTiming();
        std::pmr::monotonic_buffer_resource arena(storage.data(), storage.size(), std::pmr::null_memory_resource());
        {
            std::pmr::forward_list<int32_t> list(keys.begin(), keys.end(), &arena);
            state.ResumeTiming();
            list.sort();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The scan's sort as a scan leaves its records: pool members made in listing
// order, each put at the front of the list, their times in no relation to
// where they lie. Past the caches this is a miss per record taken.
void BM_SortRecords(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<int32_t> times = RandomKeys(count);
    MemPool* pool = nullptr;
    PoolCreate(&pool, "bench", __LINE__);
    PoolSetMemberSize(pool, sizeof(FileRecord));
    PoolSetBlockMembers(pool, 100);
    std::vector<FileRecord*> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        records[i] = static_cast<FileRecord*>(PoolAlloc(pool, sizeof(FileRecord), "bench", __LINE__));
        *records[i] = FileRecord{};
        records[i]->Time = times[i];
        records[i]->UtcMinutes = times[i];
        records[i]->Serial = static_cast<int32_t>(i);
    }
    for (auto _ : state) {
        state.PauseTiming();
        FileRecord* first = nullptr;
        for (FileRecord* record : records) {
            record->Next = first;
            first = record;
        }
        state.ResumeTiming();
        SortRecords(&first, kSortNewestFirst);
        benchmark::DoNotOptimize(first);
    }
    PoolDestroy(&pool);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each size with both sorts side by side, then the scan's sort.
void RegisterSorts() {
    for (const int64_t count : {1000, 10000, 100000, 1000000}) {
        benchmark::RegisterBenchmark("BM_ListMergeSort", BM_ListMergeSort)->Arg(count)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_ForwardListSort", BM_ForwardListSort)
            ->Arg(count)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const int64_t count : {10000, 100000, 1000000}) {
        benchmark::RegisterBenchmark("BM_SortRecords", BM_SortRecords)->Arg(count)->Unit(benchmark::kMicrosecond);
    }
}

// --- Records for a folder: pool members against one heap request each ---------

constexpr int32_t kRecordSize = 312;
constexpr int kRecordsPerFolder = 10000;

// Taking members for a whole folder of records, then a reset.
void BM_PoolAllocAndReset(benchmark::State& state) {
    MemPool* pool = nullptr;
    PoolCreate(&pool, "bench", __LINE__);
    PoolSetMemberSize(pool, kRecordSize);
    PoolSetBlockMembers(pool, 100);
    for (auto _ : state) {
        for (int i = 0; i < kRecordsPerFolder; ++i)
            benchmark::DoNotOptimize(PoolAlloc(pool, kRecordSize, "bench", __LINE__));
        PoolReset(pool);
    }
    PoolDestroy(&pool);
    state.SetItemsProcessed(state.iterations() * kRecordsPerFolder);
}
BENCHMARK(BM_PoolAllocAndReset);

// The same records, each its own malloc, all freed at the end. Like the
// pool's blocks, the heap's pages stay with the process from round to round
// (see main).
void BM_HeapPerRecord(benchmark::State& state) {
    std::vector<void*> records(kRecordsPerFolder);
    for (auto _ : state) {
        for (void*& record : records) {
            record = std::malloc(kRecordSize);
            benchmark::DoNotOptimize(record);
        }
        for (void* record : records) std::free(record);
    }
    state.SetItemsProcessed(state.iterations() * kRecordsPerFolder);
}
BENCHMARK(BM_HeapPerRecord);

void BM_MemAllocFree(benchmark::State& state) {
    for (auto _ : state) MemFree(MemAlloc(kRecordSize, "bench", __LINE__), kRecordSize, "bench", __LINE__);
}
BENCHMARK(BM_MemAllocFree);

// --- Listing a folder of n files with each entry's name, kind and time --------

void BM_FolderListing(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "rotaline-bench-listing";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".log"));
    FolderEnum* listing = nullptr;
    DirCreate(&listing);
    for (auto _ : state) {
        for (int32_t more = DirFirst(listing, kDirWholeFolder, folder.string().c_str()); more;
             more = DirNext(listing)) {
            char name[320];
            MinuteTime time = 0;
            DirEntryName(listing, name, sizeof name);
            benchmark::DoNotOptimize(DirIsFolder(listing) + DirEntryTime(listing, &time));
        }
        DirClose(listing);
    }
    DirDestroy(&listing);
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FolderListing)->Arg(1000)->Arg(10000);

// --- One line of the tool to the log file: each committed to disk (the
// default), and with cachewrites; beside the channel composing it for no one.

void BM_LogLine(benchmark::State& state) {
    const auto flags = static_cast<uint32_t>(state.range(0));
    const std::filesystem::path log = std::filesystem::temp_directory_path() / "rotaline-bench.log";
    DiagConfigure(log.string().c_str(), flags);
    for (auto _ : state) {
        DiagPrint("MOVE   -> %.2d/%.2d/%.4d %.2d:%.2d [%s]\n", 12, 31, 1999, 23, 59, "server-2024-12-31.log");
    }
    DiagConfigure(nullptr, 0);
    std::filesystem::remove(log);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)
    ->ArgName("flags")
    ->Arg(kDiagExternalPrint)
    ->Arg(kDiagLogFile)
    ->Arg(kDiagLogFile | kDiagCacheWrites)
    ->Arg(kDiagLogFile | kDiagAppend | kDiagTimestamp | kDiagCacheWrites)
    ->UseRealTime();  // a commit waits for the disk, not on the processor

}  // namespace

int main(int argc, char** argv) {
    // The C library gives freed memory at the top of its heap back to the
    // system once it passes a threshold that it raises each time a large
    // block is freed, so the heap's figures would depend on which benchmarks
    // ran before: a fixed threshold keeps the pages, as the pool keeps its
    // blocks through a reset.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    CmdUseArguments(argc, argv);
    DiagStartup("debug.log", 0);  // the channel running, writing nowhere
    MemStartup(kMemNoLimit);
    RegisterReportLines();
    RegisterSorts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
