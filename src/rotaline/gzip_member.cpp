#include "gzip_member.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "quarnel/os/os.h"
#include "quarnel/strings.h"

namespace {

constexpr int kRawDeflate = -15;  // windowBits: raw deflate, 32 KiB window
constexpr int kMemoryLevel = 8;   // gzip's own

void PutLittleEndian32(uint32_t value, uint8_t* out) {
    for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<uint8_t>(value >> shift);
}

z_stream* Deflater(GzipCoder* coder) { return static_cast<z_stream*>(coder->deflater); }
z_stream* Inflater(GzipCoder* coder) { return static_cast<z_stream*>(coder->inflater); }

// zlib's counts are unsigned int wide: a pointer's bytes are handed to it in
// pieces of at most that.
uInt Piece(std::size_t bytes) { return bytes > UINT_MAX ? UINT_MAX : static_cast<uInt>(bytes); }

}  // namespace

uint32_t GzipBlockBound() {
    // deflateBound without a stream is the bound for every setting; the sync
    // flush adds an empty stored block (at most 5 bytes with its padding).
    return static_cast<uint32_t>(deflateBound(nullptr, kGzipBlockBytes)) + 16;
}

std::size_t GzipHeader(const char* name, int64_t lastWriteSeconds, int32_t level, uint8_t* out) {
    constexpr uint8_t kNameFlag = 0x08;
    out[0] = 0x1f;
    out[1] = 0x8b;
    out[2] = Z_DEFLATED;
    out[3] = kNameFlag;
    const bool fits = lastWriteSeconds > 0 && lastWriteSeconds <= static_cast<int64_t>(UINT32_MAX);
    PutLittleEndian32(fits ? static_cast<uint32_t>(lastWriteSeconds) : 0, out + 4);
    out[8] = level == 9 ? 2 : level == 1 ? 4 : 0;
    out[9] = kOsGzipSystem;
    const std::size_t nameBytes = static_cast<std::size_t>(StrLength(name)) + 1;
    std::memcpy(out + 10, name, nameBytes);
    return 10 + nameBytes;
}

void GzipTrailer(uint32_t crc, uint64_t length, uint8_t out[kGzipTrailerBytes]) {
    PutLittleEndian32(crc, out);
    PutLittleEndian32(static_cast<uint32_t>(length), out + 4);
}

uint32_t GzipCrc(uint32_t crc, const uint8_t* bytes, std::size_t count) {
    uLong value = crc;
    for (std::size_t done = 0; done < count;) {
        const uInt piece = Piece(count - done);
        value = crc32(value, bytes + done, piece);
        done += piece;
    }
    return static_cast<uint32_t>(value);
}

uint32_t GzipCrcJoin(uint32_t first, uint32_t second, uint64_t secondLength) {
    // crc32_combine takes the length as a long, 32 bits on some systems. A
    // join only shifts first by the length, so a long one is made of joins
    // that shift first alone (the second CRC 0) until the rest fits.
    constexpr uint64_t kMostShift = uint64_t{1} << 30;
    uLong crc = first;
    for (; secondLength > kMostShift; secondLength -= kMostShift) crc = crc32_combine(crc, 0, kMostShift);
    return static_cast<uint32_t>(crc32_combine(crc, second, static_cast<z_off_t>(secondLength)));
}

int32_t GzipCoderMake(GzipCoder* coder, int32_t level) {
    *coder = GzipCoder{};
    auto* deflater = new z_stream{};
    auto* inflater = new z_stream{};
    coder->deflater = deflater;
    coder->inflater = inflater;
    if (deflateInit2(deflater, level, Z_DEFLATED, kRawDeflate, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete deflater;
        coder->deflater = nullptr;
    }
    if (inflateInit2(inflater, kRawDeflate) != Z_OK) {
        delete inflater;
        coder->inflater = nullptr;
    }
    if (coder->deflater != nullptr && coder->inflater != nullptr) return 1;
    GzipCoderEnd(coder);
    return 0;
}

void GzipCoderEnd(GzipCoder* coder) {
    if (coder->deflater != nullptr) {
        deflateEnd(Deflater(coder));
        delete Deflater(coder);
    }
    if (coder->inflater != nullptr) {
        inflateEnd(Inflater(coder));
        delete Inflater(coder);
    }
    *coder = GzipCoder{};
}

int32_t GzipDeflateBlock(GzipCoder* coder, const GzipBlockIn* block, uint8_t* out, GzipBlockOut* made) {
    z_stream* stream = Deflater(coder);
    if (deflateReset(stream) != Z_OK) return 0;
    if (block->windowBytes != 0 && deflateSetDictionary(stream, block->window, block->windowBytes) != Z_OK) {
        return 0;
    }
    stream->next_in = const_cast<Bytef*>(block->data);
    stream->avail_in = block->dataBytes;
    stream->next_out = out;
    stream->avail_out = GzipBlockBound();
    const int result = deflate(stream, block->last ? Z_FINISH : Z_SYNC_FLUSH);
    // Room left over says that the flush is complete: everything is out.
    const bool whole = block->last ? result == Z_STREAM_END : result == Z_OK && stream->avail_out != 0;
    if (!whole || stream->avail_in != 0) return 0;
    made->bytes = GzipBlockBound() - stream->avail_out;
    made->dataCrc = GzipCrc(0, block->data, block->dataBytes);
    made->compressedCrc = GzipCrc(0, out, made->bytes);
    return 1;
}

int32_t GzipInflateSpan(GzipCoder* coder, const GzipSpanIn* span) {
    if (GzipCrc(0, span->compressed, span->compressedBytes) != span->compressedCrc) return 0;
    z_stream* stream = Inflater(coder);
    if (inflateReset(stream) != Z_OK) return 0;
    // A raw stream takes its dictionary before any data.
    if (span->windowBytes != 0 && inflateSetDictionary(stream, span->window, span->windowBytes) != Z_OK) {
        return 0;
    }
    std::size_t consumed = 0;
    uint64_t produced = 0;
    uint32_t crc = 0;
    bool ended = false;
    for (;;) {
        const uInt piece = Piece(span->compressedBytes - consumed);
        stream->next_in = const_cast<Bytef*>(span->compressed + consumed);
        stream->avail_in = piece;
        stream->next_out = span->scratch;
        stream->avail_out = kGzipBlockBytes;
        const int result = inflate(stream, Z_NO_FLUSH);
        consumed += piece - stream->avail_in;
        const uint32_t made = kGzipBlockBytes - stream->avail_out;
        crc = GzipCrc(crc, span->scratch, made);
        produced += made;
        if (result == Z_STREAM_END) {
            ended = true;
            break;
        }
        // Z_BUF_ERROR: no progress was possible, the input is used up.
        if (result != Z_OK || produced > span->dataBytes) break;
        if (consumed == span->compressedBytes && stream->avail_out != 0) break;
    }
    return consumed == span->compressedBytes && ended == (span->last != 0) && produced == span->dataBytes;
}
