// Speed of the library's hot paths: formatting a report line, sorting a list
// of records, taking pool members and listing a folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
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

namespace {

// One line of the folder scan's report.
void BM_TextFormatReportLine(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(TextFormat(buffer, sizeof buffer, "MOVE   -> %.2d/%.2d/%.4d %.2d:%.2d [%s]\n", 12, 31,
                                            1999, 23, 59, "server-2024-12-31.log"));
    }
}
BENCHMARK(BM_TextFormatReportLine);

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

// Sorting n records in random order; the time per node shows the n log n.
void BM_ListMergeSort(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<Node> nodes(count);
    std::mt19937 random(7);
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < count; ++i)
            nodes[i] = {static_cast<int32_t>(random()), i + 1 < count ? &nodes[i + 1] : nullptr};
        state.ResumeTiming();
        benchmark::DoNotOptimize(ListMergeSort(&nodes[0], nullptr, Compare, NextOf, SetNextOf));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_ListMergeSort)->Arg(100)->Arg(10000)->Arg(1000000);

// Taking members for a whole folder of records, then a reset.
void BM_PoolAllocAndReset(benchmark::State& state) {
    MemPool* pool = nullptr;
    PoolCreate(&pool, "bench", __LINE__);
    PoolSetMemberSize(pool, 312);
    PoolSetBlockMembers(pool, 100);
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(PoolAlloc(pool, 312, "bench", __LINE__));
        PoolReset(pool);
    }
    PoolDestroy(&pool);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PoolAllocAndReset);

void BM_MemAllocFree(benchmark::State& state) {
    for (auto _ : state) MemFree(MemAlloc(312, "bench", __LINE__), 312, "bench", __LINE__);
}
BENCHMARK(BM_MemAllocFree);

// Listing a folder of n files with each entry's name, kind and time.
void BM_FolderListing(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "rotaline-bench-listing";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".log"));
    FolderEnum* listing = nullptr;
    DirCreate(&listing);
    for (auto _ : state) {
        for (int32_t more = DirFirst(listing, 0, folder.string().c_str()); more; more = DirNext(listing)) {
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

}  // namespace

int main(int argc, char** argv) {
    CmdUseArguments(argc, argv);
    DiagStartup("debug.log", 0);  // the channel running, writing nowhere
    MemStartup(kMemNoLimit);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
