#include "compress.h"

#include <algorithm>
#include <cstring>

#include "gzip_member.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "scan.h"
#include "winmain.h"
#include "workers.h"

namespace {

const char kModule[] = "compress";

// What one block was, for the check and the trailer.
struct BlockRecord {
    uint32_t dataBytes;
    GzipBlockOut made;
};

// A growing array of tracked memory.
template <class T>
struct Grown {
    T* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    T* Add(int32_t many = 1) {
        if (count + many > capacity) {
            const int32_t wanted = std::max(count + many, capacity == 0 ? 64 : capacity * 2);
            auto* grown = static_cast<T*>(MemAlloc(wanted * static_cast<int32_t>(sizeof(T)), kModule, __LINE__));
            if (count != 0) std::memcpy(grown, items, static_cast<std::size_t>(count) * sizeof(T));
            Free();
            items = grown;
            capacity = wanted;
        }
        T* added = items + count;
        count += many;
        return added;
    }
    void Free() {
        if (items != nullptr)
            items = static_cast<T*>(MemFree(items, capacity * static_cast<int32_t>(sizeof(T)), kModule, __LINE__));
        capacity = 0;
    }
};

// One window of the source per span: the 32 KiB before the span's first block.
struct Window {
    uint8_t bytes[kGzipWindowBytes];
    uint32_t length;
};

// The source is read into chunks of kChunkBlocks blocks, each after the 32
// KiB of the source before it, and the blocks point into them, their
// windows too: one copy of a window for every chunk instead of every block.
constexpr uint32_t kChunkBlocks = 16;
constexpr uint32_t kChunkDataBytes = kChunkBlocks * kGzipBlockBytes;
constexpr int32_t kChunkBytes = static_cast<int32_t>(kGzipWindowBytes + kChunkDataBytes);

struct Chunk {
    uint8_t* bytes;   // the window, then the data; made when the chunk is first used
    int32_t pending;  // blocks cut from it and not yet written (or dropped)
};

// Items of one kind, each with its rooms, and those not out as a stack. A
// block's item has room for its output (its data is in a chunk); a span's,
// room for the span read back and for its data as it is inflated. The two
// kinds are apart so that the check of what is durable never holds back
// the blocks. An item's rooms are made when it is first taken, so that a
// run of small files fills only the memory it uses (the stack hands the
// items back last in, first out).
struct Pool {
    WorkItem* items = nullptr;
    WorkItem** free = nullptr;
    int32_t count = 0;
    int32_t freeCount = 0;
    uint32_t inputBytes = 0;
    uint32_t outputBytes = 0;
};

void PoolMake(Pool* pool, int32_t kind, int32_t count, uint32_t inputBytes, uint32_t outputBytes) {
    *pool = Pool{nullptr, nullptr, count, 0, inputBytes, outputBytes};
    pool->items = static_cast<WorkItem*>(MemAlloc(count * static_cast<int32_t>(sizeof(WorkItem)), kModule, __LINE__));
    pool->free = static_cast<WorkItem**>(MemAlloc(count * static_cast<int32_t>(sizeof(WorkItem*)), kModule, __LINE__));
    for (int32_t i = 0; i < count; ++i) {
        pool->items[i].kind = kind;
        pool->free[pool->freeCount++] = &pool->items[i];
    }
}

void PoolEnd(Pool* pool) {
    for (int32_t i = 0; i < pool->count; ++i) {
        if (pool->items[i].out == nullptr) continue;
        if (pool->inputBytes != 0)
            MemFree(pool->items[i].owner, static_cast<int32_t>(pool->inputBytes), kModule, __LINE__);
        MemFree(pool->items[i].out, static_cast<int32_t>(pool->outputBytes), kModule, __LINE__);
    }
    MemFree(pool->items, pool->count * static_cast<int32_t>(sizeof(WorkItem)), kModule, __LINE__);
    MemFree(pool->free, pool->count * static_cast<int32_t>(sizeof(WorkItem*)), kModule, __LINE__);
}

WorkItem* TakeFree(Pool* pool) {
    WorkItem* item = pool->free[--pool->freeCount];
    if (item->out == nullptr) {
        if (pool->inputBytes != 0) item->owner = MemAlloc(static_cast<int32_t>(pool->inputBytes), kModule, __LINE__);
        item->out = static_cast<uint8_t*>(MemAlloc(static_cast<int32_t>(pool->outputBytes), kModule, __LINE__));
    }
    return item;
}
uint8_t* InputOf(WorkItem* item) { return static_cast<uint8_t*>(item->owner); }

}  // namespace

struct Compressor {
    Workers* crew;
    int32_t level;
    Pool blockItems;
    Pool spanItems;
    WorkItem** ready;  // done block items waiting for their turn, by sequence modulo their count
    Chunk* chunks;
    int32_t chunkCount;
    int32_t* chunkOf;  // by block item: the chunk its block is cut from
    // The member last written:
    uint32_t spanBlocks;  // the check's blocks per span
    bool lastGiven;       // the member's last block is given
    // The check of the spans made durable while the rest is compressed:
    uint64_t sinceSync;    // source bytes written since the last sync
    int32_t spansDurable;  // spans whose blocks are all written and synced
    int32_t spansGiven;    // spans given to the crew to check, from the first
    uint64_t checkAt;      // where the next span to check begins in the member
    bool whole;            // every span checked so far checked
    int32_t checkOutcome;  // kCompressWriteFailed once a read back failed
    Grown<BlockRecord> blocks;
    // By span: its window, each made on its own so that it stays where the
    // crew reads it while the list grows, and freed once its span is
    // checked (null then), so that a large file keeps only the windows of
    // the spans not yet checked.
    Grown<Window*> spanWindows;
    uint8_t header[kGzipHeaderBytes(kRecordNameCapacity)];
    std::size_t headerBytes;
    uint8_t trailer[kGzipTrailerBytes];
};

namespace {

void GiveBack(Compressor* compressor, WorkItem* item) {
    Pool* pool = item->kind == kWorkDeflate ? &compressor->blockItems : &compressor->spanItems;
    pool->free[pool->freeCount++] = item;
}

// Reads until capacity bytes or the end.
int32_t ReadFull(const CompressSource* source, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    *got = 0;
    while (*got < capacity) {
        uint32_t piece = 0;
        if (!source->read(source->context, buffer + *got, capacity - *got, &piece)) return 0;
        if (piece == 0) break;
        *got += piece;
    }
    return 1;
}

// Writes every done item whose turn it is, in block order; 0 when a write fails.
struct WriteState {
    uint64_t nextWrite = 0;
    int32_t failed = kCompressDone;
};

void GiveSpan(Compressor* compressor, const CompressTarget* target);

// A block item back, its chunk one block freer.
void ReleaseBlock(Compressor* compressor, WorkItem* item) {
    --compressor->chunks[compressor->chunkOf[item - compressor->blockItems.items]].pending;
    GiveBack(compressor, item);
}

void DropWindow(Compressor* compressor, uint64_t span) {
    Window*& window = compressor->spanWindows.items[span];
    if (window != nullptr) window = static_cast<Window*>(MemFree(window, sizeof(Window), kModule, __LINE__));
}

void DropEveryWindow(Compressor* compressor) {
    for (int32_t span = 0; span < compressor->spanWindows.count; ++span) DropWindow(compressor, span);
    compressor->spanWindows.count = 0;
}

void TakeCheck(Compressor* compressor, WorkItem* item) {
    compressor->whole = compressor->whole && item->ok != 0;
    DropWindow(compressor, item->sequence);
    GiveBack(compressor, item);
}

// Gives the crew the spans made durable, as many as there are free items for.
void GiveDurableSpans(Compressor* compressor, const CompressTarget* target) {
    while (compressor->spansGiven < compressor->spansDurable && compressor->spanItems.freeCount > 0 &&
           compressor->checkOutcome == kCompressDone) {
        GiveSpan(compressor, target);
    }
}

// Makes what is written durable and gives the spans whose blocks are all
// written to the crew to check, as many as there are free items for.
void CheckWhatIsDurable(Compressor* compressor, const CompressTarget* target, WriteState* state) {
    compressor->sinceSync = 0;
    if (!target->sync(target->context)) {
        state->failed = kCompressWriteFailed;
        return;
    }
    compressor->spansDurable = static_cast<int32_t>(state->nextWrite / compressor->spanBlocks);
    GiveDurableSpans(compressor, target);
}

void WriteReady(Compressor* compressor, const CompressTarget* target, WriteState* state) {
    for (;;) {
        // The block items out hold as many sequences at most from nextWrite on,
        // each in a slot of its own: what is in this slot is the next one.
        WorkItem*& slot = compressor->ready[state->nextWrite % static_cast<uint64_t>(compressor->blockItems.count)];
        WorkItem* item = slot;
        if (item == nullptr) return;
        slot = nullptr;
        if (state->failed == kCompressDone && !item->ok) state->failed = kCompressCodecFailed;
        if (state->failed == kCompressDone && !target->write(target->context, item->out, item->made.bytes)) {
            state->failed = kCompressWriteFailed;
        }
        compressor->blocks.items[item->sequence] = BlockRecord{item->block.dataBytes, item->made};
        compressor->sinceSync += item->block.dataBytes;
        ReleaseBlock(compressor, item);
        ++state->nextWrite;
        if (target->sync != nullptr && state->failed == kCompressDone && compressor->sinceSync >= kCheckAheadBytes) {
            CheckWhatIsDurable(compressor, target, state);
        }
    }
}

// Takes one done item back and writes what it can, or gives the next
// durable span to check in place of a span checked.
void TakeOne(Compressor* compressor, const CompressTarget* target, WriteState* state) {
    WorkItem* item = WorkersTake(compressor->crew);
    if (item->kind == kWorkInflate) {
        TakeCheck(compressor, item);
        GiveDurableSpans(compressor, target);
        return;
    }
    compressor->ready[item->sequence % static_cast<uint64_t>(compressor->blockItems.count)] = item;
    WriteReady(compressor, target, state);
}

// A chunk whose blocks are all written, to read the next part of the source
// into. The chunk before holds its last block still (not yet given), so a
// free one is never the chunk that the next one's window comes from.
Chunk* FreeChunk(Compressor* compressor, const CompressTarget* target, WriteState* state) {
    for (;;) {
        for (int32_t i = 0; i < compressor->chunkCount; ++i) {
            Chunk* chunk = &compressor->chunks[i];
            if (chunk->pending != 0) continue;
            if (chunk->bytes == nullptr) chunk->bytes = static_cast<uint8_t*>(MemAlloc(kChunkBytes, kModule, __LINE__));
            return chunk;
        }
        TakeOne(compressor, target, state);
    }
}

// An item for the block of dataBytes at offset at of the chunk's data,
// behind which windowBytes of the source before the chunk are: its window
// is the 32 KiB before it, or what there is of them.
WorkItem* CutBlock(Compressor* compressor, Chunk* chunk, uint32_t windowBytes, uint32_t at, uint32_t dataBytes,
                   const CompressTarget* target, WriteState* state) {
    while (compressor->blockItems.freeCount == 0) TakeOne(compressor, target, state);
    WorkItem* item = TakeFree(&compressor->blockItems);
    compressor->chunkOf[item - compressor->blockItems.items] = static_cast<int32_t>(chunk - compressor->chunks);
    ++chunk->pending;
    const uint8_t* data = chunk->bytes + kGzipWindowBytes + at;
    const uint32_t window = std::min(kGzipWindowBytes, windowBytes + at);
    item->kind = kWorkDeflate;
    item->block = GzipBlockIn{data - window, window, data, dataBytes, 0};
    return item;
}

// Gives the block to the crew; the first block of each span keeps its
// window for the check.
void GiveBlock(Compressor* compressor, WorkItem* item, int32_t last) {
    item->block.last = last;
    compressor->lastGiven = last != 0;
    item->sequence = static_cast<uint64_t>(compressor->blocks.count);
    if (item->sequence % compressor->spanBlocks == 0) {
        auto* window = static_cast<Window*>(MemAlloc(sizeof(Window), kModule, __LINE__));
        *compressor->spanWindows.Add() = window;
        std::memcpy(window->bytes, item->block.window, item->block.windowBytes);
        window->length = item->block.windowBytes;
    }
    compressor->blocks.Add();
    WorkersGive(compressor->crew, item);
}

// Spans of at most kMostSpanBlocks blocks, two for each thread where the
// file is small enough for that.
void BeginMember(Compressor* compressor, const CompressMember* member) {
    // The checks a member whose write failed left out read its windows.
    for (WorkItem* done; (done = WorkersTake(compressor->crew)) != nullptr;) GiveBack(compressor, done);
    DropEveryWindow(compressor);
    compressor->lastGiven = false;
    compressor->sinceSync = 0;
    compressor->spansDurable = 0;
    compressor->spansGiven = 0;
    compressor->whole = true;
    compressor->checkOutcome = kCompressDone;
    compressor->blocks.count = 0;
    const uint64_t blocks = member->sizeHint / kGzipBlockBytes + 1;
    const uint64_t spans = 2 * static_cast<uint64_t>(std::max(WorkersThreads(compressor->crew), 1));
    compressor->spanBlocks =
        static_cast<uint32_t>(std::clamp<uint64_t>((blocks + spans - 1) / spans, 1, kMostSpanBlocks));
    compressor->headerBytes = GzipHeader(member->name, member->lastWriteSeconds, compressor->level, compressor->header);
    compressor->checkAt = compressor->headerBytes;
}

// Reads the source block by block into the chunks, each block given to the
// crew as soon as the next read shows whether it is the last one (so that
// the crew starts on a file at once); stops at a failed write.
int32_t ReadBlocks(Compressor* compressor, const CompressSource* source, const CompressTarget* target,
                   WriteState* state, uint64_t* read) {
    WorkItem* held = nullptr;
    const uint8_t* readTo = nullptr;  // the end of the source read so far, in the chunk before
    for (;;) {
        Chunk* chunk = FreeChunk(compressor, target, state);
        if (readTo != nullptr) std::memcpy(chunk->bytes, readTo - kGzipWindowBytes, kGzipWindowBytes);
        const uint32_t windowBytes = readTo != nullptr ? kGzipWindowBytes : 0;
        uint8_t* data = chunk->bytes + kGzipWindowBytes;
        uint32_t at = 0;
        while (at + kGzipBlockBytes <= kChunkDataBytes) {
            uint32_t got = 0;
            const bool readWell = ReadFull(source, data + at, kGzipBlockBytes, &got);
            if (!readWell || state->failed != kCompressDone) {
                if (held != nullptr) ReleaseBlock(compressor, held);
                return readWell ? kCompressDone : kCompressReadFailed;
            }
            *read += got;
            if (source->progress != nullptr) source->progress(source->context, *read);
            if (got == 0) {
                // The end: the block held is the last, or an empty source has one empty block.
                GiveBlock(compressor, held != nullptr ? held : CutBlock(compressor, chunk, 0, 0, 0, target, state), 1);
                return kCompressDone;
            }
            if (held != nullptr) GiveBlock(compressor, held, 0);
            held = CutBlock(compressor, chunk, windowBytes, at, got, target, state);
            at += got;
        }
        readTo = data + at;
    }
}

}  // namespace

Compressor* CompressorStart(int32_t threads, int32_t level) {
    const int32_t crewThreads = threads == 0 ? OsProcessorCount() : threads;
    Workers* crew = WorkersStart(std::min(crewThreads, kMostThreads), level);
    if (crew == nullptr) return nullptr;
    auto* compressor = static_cast<Compressor*>(MemAlloc(sizeof(Compressor), kModule, __LINE__));
    compressor->crew = crew;
    compressor->level = level;
    // Enough blocks out to keep every thread busy while the main thread
    // reads, writes and syncs; a span for each thread to check.
    const int32_t working = std::max(WorkersThreads(crew), 1);
    const int32_t count = 8 * working + 2;
    PoolMake(&compressor->blockItems, kWorkDeflate, count, 0, GzipBlockBound());
    PoolMake(&compressor->spanItems, kWorkInflate, working + 2, kMostSpanBlocks * GzipBlockBound(), kGzipBlockBytes);
    compressor->ready =
        static_cast<WorkItem**>(MemAlloc(count * static_cast<int32_t>(sizeof(WorkItem*)), kModule, __LINE__));
    // Enough chunks for every item out, the chunk being cut and the one before it.
    compressor->chunkCount = count / static_cast<int32_t>(kChunkBlocks) + 2;
    compressor->chunks =
        static_cast<Chunk*>(MemAlloc(compressor->chunkCount * static_cast<int32_t>(sizeof(Chunk)), kModule, __LINE__));
    compressor->chunkOf =
        static_cast<int32_t*>(MemAlloc(count * static_cast<int32_t>(sizeof(int32_t)), kModule, __LINE__));
    return compressor;
}

void CompressorStop(Compressor** compressorAt) {
    Compressor* compressor = *compressorAt;
    if (compressor == nullptr) return;
    WorkersStop(&compressor->crew);
    const int32_t count = compressor->blockItems.count;
    PoolEnd(&compressor->blockItems);
    PoolEnd(&compressor->spanItems);
    MemFree(compressor->ready, count * static_cast<int32_t>(sizeof(WorkItem*)), kModule, __LINE__);
    for (int32_t i = 0; i < compressor->chunkCount; ++i) {
        if (compressor->chunks[i].bytes != nullptr)
            MemFree(compressor->chunks[i].bytes, kChunkBytes, kModule, __LINE__);
    }
    MemFree(compressor->chunks, compressor->chunkCount * static_cast<int32_t>(sizeof(Chunk)), kModule, __LINE__);
    MemFree(compressor->chunkOf, count * static_cast<int32_t>(sizeof(int32_t)), kModule, __LINE__);
    compressor->blocks.Free();
    DropEveryWindow(compressor);
    compressor->spanWindows.Free();
    *compressorAt = static_cast<Compressor*>(MemFree(compressor, sizeof(Compressor), kModule, __LINE__));
}

int32_t CompressorWrite(Compressor* compressor, const CompressMember* member, const CompressSource* source,
                        const CompressTarget* target, CompressedFile* written) {
    BeginMember(compressor, member);
    WriteState state;
    if (!target->write(target->context, compressor->header, compressor->headerBytes))
        state.failed = kCompressWriteFailed;
    uint64_t read = 0;
    const int32_t readOutcome = ReadBlocks(compressor, source, target, &state, &read);
    while (state.nextWrite < static_cast<uint64_t>(compressor->blocks.count)) TakeOne(compressor, target, &state);
    if (state.failed == kCompressDone) state.failed = readOutcome;
    uint32_t crc = 0;
    uint64_t bytes = compressor->headerBytes + kGzipTrailerBytes;
    for (int32_t i = 0; i < compressor->blocks.count; ++i) {
        const BlockRecord& block = compressor->blocks.items[i];
        crc = GzipCrcJoin(crc, block.made.dataCrc, block.dataBytes);
        bytes += block.made.bytes;
    }
    GzipTrailer(crc, read, compressor->trailer);
    if (state.failed == kCompressDone && !target->write(target->context, compressor->trailer, kGzipTrailerBytes)) {
        state.failed = kCompressWriteFailed;
    }
    *written = CompressedFile{read, crc, bytes};
    return state.failed;
}

namespace {

// Reads count bytes at offset whole; 0 where the target is shorter or fails.
int32_t ReadBackWhole(const CompressTarget* target, uint64_t offset, uint8_t* buffer, std::size_t count) {
    std::size_t got = 0;
    return target->readAt(target->context, offset, buffer, count, &got) && got == count;
}

// Compares the bytes at offset with those expected.
int32_t SameBytesAt(const CompressTarget* target, uint64_t offset, const uint8_t* expected, std::size_t count,
                    uint8_t* room, int32_t* outcome) {
    if (!ReadBackWhole(target, offset, room, count)) {
        *outcome = kCompressWriteFailed;
        return 0;
    }
    return std::memcmp(room, expected, count) == 0;
}

// The span of blocks from first to first + spanBlocks (or the last) as an item.
void ReadSpan(Compressor* compressor, WorkItem* item, int32_t span) {
    const auto spanBlocks = static_cast<int32_t>(compressor->spanBlocks);
    const int32_t first = span * spanBlocks;
    const int32_t end = std::min(first + spanBlocks, compressor->blocks.count);
    std::size_t compressed = 0;
    uint64_t data = 0;
    uint32_t crc = 0;
    uint32_t compressedCrc = 0;
    for (int32_t i = first; i < end; ++i) {
        const BlockRecord& block = compressor->blocks.items[i];
        compressed += block.made.bytes;
        crc = GzipCrcJoin(crc, block.made.dataCrc, block.dataBytes);
        compressedCrc = GzipCrcJoin(compressedCrc, block.made.compressedCrc, block.made.bytes);
        data += block.dataBytes;
    }
    const Window& window = *compressor->spanWindows.items[span];
    item->kind = kWorkInflate;
    item->sequence = static_cast<uint64_t>(span);
    const bool last = compressor->lastGiven && end == compressor->blocks.count;
    item->span =
        GzipSpanIn{window.bytes, window.length, InputOf(item), compressed, last, data, crc, compressedCrc, item->out};
}

}  // namespace

namespace {

// Reads the next span back and gives it to the crew to check; a read that
// fails ends the check.
void GiveSpan(Compressor* compressor, const CompressTarget* target) {
    WorkItem* item = TakeFree(&compressor->spanItems);
    ReadSpan(compressor, item, compressor->spansGiven);
    if (!ReadBackWhole(target, compressor->checkAt, InputOf(item), item->span.compressedBytes)) {
        compressor->checkOutcome = kCompressWriteFailed;
        GiveBack(compressor, item);
        return;
    }
    compressor->checkAt += item->span.compressedBytes;
    ++compressor->spansGiven;
    WorkersGive(compressor->crew, item);
}

}  // namespace

int32_t CompressorCheck(Compressor* compressor, const CompressTarget* target) {
    int32_t outcome = kCompressDone;
    // The spans given as the member was written may hold every item.
    while (compressor->spanItems.freeCount == 0) TakeCheck(compressor, WorkersTake(compressor->crew));
    WorkItem* room = TakeFree(&compressor->spanItems);
    const bool headerSame =
        SameBytesAt(target, 0, compressor->header, compressor->headerBytes, InputOf(room), &outcome);
    GiveBack(compressor, room);
    const int32_t spans = compressor->spanWindows.count;
    while (compressor->spansGiven < spans && compressor->checkOutcome == kCompressDone) {
        while (compressor->spanItems.freeCount == 0) TakeCheck(compressor, WorkersTake(compressor->crew));
        GiveSpan(compressor, target);
    }
    for (WorkItem* done; (done = WorkersTake(compressor->crew)) != nullptr;) TakeCheck(compressor, done);
    if (outcome == kCompressDone) outcome = compressor->checkOutcome;
    if (outcome != kCompressDone) return outcome;
    // The trailer, and nothing after it.
    room = TakeFree(&compressor->spanItems);
    const uint64_t end = compressor->checkAt;
    std::size_t past = 0;
    const bool trailerSame =
        SameBytesAt(target, end, compressor->trailer, kGzipTrailerBytes, InputOf(room), &outcome) &&
        target->readAt(target->context, end + kGzipTrailerBytes, InputOf(room), 1, &past) && past == 0;
    GiveBack(compressor, room);
    if (outcome != kCompressDone) return outcome;
    return headerSame && compressor->whole && trailerSame ? kCompressDone : kCompressCheckFailed;
}
