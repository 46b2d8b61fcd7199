// Writes one source as one gzip member through the crew (workers.h), and
// reads the member back to check it whole before anyone relies on it.
//
// The caller owns every file action: it opens the source and the target,
// hands the reads and writes in as calls, and makes the target durable
// between CompressorWrite and CompressorCheck. Everything here runs on the
// caller's thread except the crew's zlib work; nothing prints and nothing
// stops the run: each failure is an outcome.
//
// The check inflates the member as it is in the target, span by span on the
// crew: a span is up to kMostSpanBlocks blocks (fewer for a small file, so
// that every thread has a span), primed with the 32 KiB of the source before
// it (kept while the source was read, one window per span),
// and must give exactly the length and CRC-32 its blocks had when they were
// compressed; the header and the trailer must be the bytes written, and
// nothing may follow them. So every byte of the target is read and every
// block inflated, as one inflate of the whole member would, but on every
// core.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kMostSpanBlocks = 16;
// The spans are made durable and checked as the member is written once so
// many bytes of the source are, so that the check runs beside the
// compression.
inline constexpr uint64_t kCheckAheadBytes = 32 << 20;

// Reads up to capacity bytes into buffer; *got 0 at the end. 1, or 0 when
// the read failed (the caller keeps why).
struct CompressSource {
    int32_t (*read)(void* context, uint8_t* buffer, uint32_t capacity, uint32_t* got);
    void* context;
    // Called now and then with the source bytes read so far; may be null.
    void (*progress)(void* context, uint64_t bytesRead);
};

// Writes count bytes whole at the target's end; reads up to count bytes at
// offset, *got fewer only at the end; makes what is written durable. Each 1,
// or 0 on failure. Where sync is given, the spans of a large member are made
// durable and checked while the rest is written (a sync for every
// kCheckAheadBytes or so of the source), so that the check runs beside the
// compression; without it the whole member is checked by CompressorCheck.
struct CompressTarget {
    int32_t (*write)(void* context, const uint8_t* bytes, std::size_t count);
    int32_t (*readAt)(void* context, uint64_t offset, uint8_t* buffer, std::size_t count, std::size_t* got);
    void* context;
    int32_t (*sync)(void* context) = nullptr;
};

enum CompressOutcome : int32_t {
    kCompressDone = 0,
    kCompressReadFailed,   // the source could not be read
    kCompressWriteFailed,  // the target could not be written (or read back)
    kCompressCodecFailed,  // zlib failed (out of its memory)
    kCompressCheckFailed,  // the member read back is not what was written
};

struct Compressor;

// A compressor of level on threads threads (one per processor for 0). Null
// when zlib cannot be started.
Compressor* CompressorStart(int32_t threads, int32_t level);
void CompressorStop(Compressor** compressor);

// The member just written: the source's length and CRC-32, the member's
// length.
struct CompressedFile {
    uint64_t sourceBytes;
    uint32_t crc;
    uint64_t bytes;
};

// The source read to its end and written into target as one member whose
// header names name and lastWriteSeconds; sizeHint, the bytes the source is
// expected to have, sets the check's spans only (never the member's bytes).
// A CompressOutcome.
struct CompressMember {
    const char* name;
    int64_t lastWriteSeconds;
    uint64_t sizeHint;
};
int32_t CompressorWrite(Compressor* compressor, const CompressMember* member, const CompressSource* source,
                        const CompressTarget* target, CompressedFile* written);

// The member last written, read back through target and checked whole
// (what CompressorWrite checked already as it went, the rest now): call it
// once the member is durable. kCompressDone, kCompressWriteFailed (it could
// not be read) or kCompressCheckFailed.
int32_t CompressorCheck(Compressor* compressor, const CompressTarget* target);
