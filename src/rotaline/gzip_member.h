// One gzip member (RFC 1952) made of blocks that can be compressed and
// checked apart, on any thread, and still join into one ordinary deflate
// stream that every gzip reads.
//
// The source is cut into blocks of kGzipBlockBytes (the last one shorter).
// Each block is raw deflate (no zlib header) primed with the kGzipWindowBytes
// of the source before it (deflateSetDictionary), so that its matches reach
// back as far as one stream's would; every block but the last ends with
// Z_SYNC_FLUSH, which closes it on a byte boundary without ending the
// stream, and the last with Z_FINISH. One header goes before the blocks and
// one trailer after them, its CRC-32 joined from the blocks' (crc32_combine).
// Since a block's bytes depend only on its own data, its window and the
// level, the member is byte for byte the same whichever thread made which
// block, and however many there were.
//
// Use: a GzipCoder per thread (made on the main thread: zlib allocates
// there), GzipHeader, then GzipDeflateBlock for each block in any order and
// on any thread, the outputs written in block order, then GzipTrailer.
// GzipInflateSpan checks a run of blocks read back the same way.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kGzipBlockBytes = 64 * 1024;   // the same for every thread count
inline constexpr uint32_t kGzipWindowBytes = 32 * 1024;  // deflate's whole window
inline constexpr uint32_t kGzipTrailerBytes = 8;
// A header holds the file's name and its terminator after ten bytes.
inline constexpr std::size_t kGzipHeaderBytes(std::size_t nameLength) { return 10 + nameLength + 1; }

// The most one block's compressed bytes can take: raw deflate's bound for
// kGzipBlockBytes, with room for the sync flush's empty stored block.
uint32_t GzipBlockBound();

// The gzip header into out: no flags but the name (FNAME), the last write
// (0 where it does not fit 32 bits, or is before 1970), the level's XFL as
// gzip sets it (2 for 9, 4 for 1), the system's OS byte. out has
// kGzipHeaderBytes(StrLength(name)) bytes. Returns the bytes written.
std::size_t GzipHeader(const char* name, int64_t lastWriteSeconds, int32_t level, uint8_t* out);

// The trailer of a member whose data's CRC-32 is crc and whose length is
// length bytes (kept modulo 2^32, as the format holds it) into out.
void GzipTrailer(uint32_t crc, uint64_t length, uint8_t out[kGzipTrailerBytes]);

// The CRC-32 of bytes, continued from crc (0 to begin).
uint32_t GzipCrc(uint32_t crc, const uint8_t* bytes, std::size_t count);
// The CRC-32 of first's bytes followed by second's secondLength bytes.
uint32_t GzipCrcJoin(uint32_t first, uint32_t second, uint64_t secondLength);

// A thread's own deflate and inflate state, made and ended on the main
// thread. Null members until made.
struct GzipCoder {
    void* deflater;
    void* inflater;
};

// 1 with both streams made for level; 0 when zlib could not allocate them.
int32_t GzipCoderMake(GzipCoder* coder, int32_t level);
void GzipCoderEnd(GzipCoder* coder);

// One block to compress: window holds the windowBytes of the source right
// before data (none for the first block).
struct GzipBlockIn {
    const uint8_t* window;
    uint32_t windowBytes;
    const uint8_t* data;
    uint32_t dataBytes;  // at most kGzipBlockBytes
    int32_t last;        // 1 for the member's last block
};

// What a block came to: its raw deflate's length, the CRC-32 of its data and
// that of its deflate bytes (which the check compares too: a changed bit of
// the padding after a flush inflates as before).
struct GzipBlockOut {
    uint32_t bytes;
    uint32_t dataCrc;
    uint32_t compressedCrc;
};

// The block's raw deflate into out (GzipBlockBound bytes). 1, or 0 where
// zlib fails (never for a coder made and a block in bounds).
int32_t GzipDeflateBlock(GzipCoder* coder, const GzipBlockIn* block, uint8_t* out, GzipBlockOut* made);

// A run of whole blocks read back: the compressed bytes from the start of
// one block to the end of another, the kGzipWindowBytes of the source before
// it (none at the member's first block), what its data must be, and the
// CRC-32 its compressed bytes had when they were written.
struct GzipSpanIn {
    const uint8_t* window;
    uint32_t windowBytes;
    const uint8_t* compressed;
    std::size_t compressedBytes;
    int32_t last;            // 1 when the span ends the member: its deflate stream must end there exactly
    uint64_t dataBytes;      // the length its data must have
    uint32_t crc;            // and its CRC-32
    uint32_t compressedCrc;  // the CRC-32 of compressed as written
    uint8_t* scratch;        // kGzipBlockBytes of room for the data as it is inflated
};

// 1 when the span's compressed bytes are those written (their CRC-32) and
// inflate to exactly dataBytes bytes of that CRC-32, using every compressed
// byte, its stream ending there when last and only then; else 0.
int32_t GzipInflateSpan(GzipCoder* coder, const GzipSpanIn* span);
