// The gzip member made of blocks, the crew that makes them, and the check
// of a member read back: in memory, against zlib's own inflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "channel.h"
#include "rotaline/compress.h"
#include "rotaline/gzip_member.h"
#include "rotaline/progress.h"

namespace {

// Log text as a busy service writes it: times, levels, varied messages.
std::string LogText(std::size_t bytes, uint32_t seed = 7) {
    static const char* const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
    static const char* const kWords[] = {"request", "user",   "session", "cache",   "timeout",
                                         "db",      "retry",  "GET",     "POST",    "/api/v1/items",
                                         "ok",      "failed", "bytes",   "latency", "queue"};
    std::mt19937 random(seed);
    std::string text;
    for (uint32_t second = 0; text.size() < bytes; ++second) {
        text += "2024-01-02 03:" + std::to_string(10 + second / 60 % 50) + ":" + std::to_string(10 + second % 50) +
                "." + std::to_string(random() % 1000) + " " + kLevels[random() % 4] + " [" +
                std::to_string(random() % 64) + "]";
        for (uint32_t words = 3 + random() % 9; words > 0; --words) {
            text += ' ';
            text += kWords[random() % 15];
            if (random() % 3 == 0) text += "=" + std::to_string(random() % 100000);
        }
        text += '\n';
    }
    text.resize(bytes);
    return text;
}

std::string RandomBytes(std::size_t bytes) {
    std::mt19937 random(11);
    std::string text(bytes, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

// A source in memory, read in pieces of a given size; a read may fail at an offset.
struct MemorySource {
    std::string data;
    std::size_t piece = 100000;
    std::size_t at = 0;
    std::size_t failAt = SIZE_MAX;

    static int32_t Read(void* context, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
        auto* source = static_cast<MemorySource*>(context);
        if (source->at >= source->failAt) return 0;
        const std::size_t count = std::min({std::size_t{capacity}, source->piece, source->data.size() - source->at});
        std::memcpy(buffer, source->data.data() + source->at, count);
        source->at += count;
        *got = static_cast<uint32_t>(count);
        return 1;
    }
    CompressSource Calls() { return {Read, this, nullptr}; }
};

// A target in memory; a write may fail once it holds failAt bytes, and the
// byte at flipAt reads back changed (a disk that lost it).
struct MemoryTarget {
    std::vector<uint8_t> bytes;
    std::size_t failAt = SIZE_MAX;
    std::size_t flipAt = SIZE_MAX;
    std::size_t syncs = 0;
    std::size_t syncedWhenFlipped = 0;  // what was durable when the changed byte was read
    bool syncFails = false;

    static int32_t Write(void* context, const uint8_t* data, std::size_t count) {
        auto* target = static_cast<MemoryTarget*>(context);
        if (target->bytes.size() + count > target->failAt) return 0;
        target->bytes.insert(target->bytes.end(), data, data + count);
        return 1;
    }
    static int32_t ReadAt(void* context, uint64_t offset, uint8_t* buffer, std::size_t count, std::size_t* got) {
        auto* target = static_cast<MemoryTarget*>(context);
        const std::size_t size = target->bytes.size();
        *got = offset >= size ? 0 : std::min<std::size_t>(count, size - offset);
        if (*got != 0) std::memcpy(buffer, target->bytes.data() + offset, *got);
        if (target->flipAt >= offset && target->flipAt < offset + *got) {
            buffer[target->flipAt - offset] ^= 0x20;
            target->syncedWhenFlipped = target->syncs;
        }
        return 1;
    }
    static int32_t Sync(void* context) {
        auto* target = static_cast<MemoryTarget*>(context);
        ++target->syncs;
        return target->syncFails ? 0 : 1;
    }
    CompressTarget Calls() { return {Write, ReadAt, this}; }
    CompressTarget CallsWithSync() { return {Write, ReadAt, this, Sync}; }
};

// Writes the source's data as one member named "n" into the target; the
// write's outcome.
int32_t WriteMember(Compressor* compressor, MemorySource* source, MemoryTarget* target) {
    const CompressSource reads = source->Calls();
    const CompressTarget writes = target->Calls();
    CompressedFile written{};
    const CompressMember member{"n", 0, source->data.size()};
    return CompressorWrite(compressor, &member, &reads, &writes, &written);
}

// The check of the member WriteMember wrote into the target.
int32_t CheckMember(Compressor* compressor, MemoryTarget* target) {
    const CompressTarget writes = target->Calls();
    return CompressorCheck(compressor, &writes);
}

// What zlib's own gzip reader makes of a member; "<refused>" when it refuses it.
std::string Gunzip(const std::vector<uint8_t>& member) {
    z_stream stream{};
    inflateInit2(&stream, 16 + 15);
    std::string out;
    std::vector<uint8_t> room(1 << 16);
    stream.next_in = const_cast<Bytef*>(member.data());
    stream.avail_in = static_cast<uInt>(member.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = room.data();
        stream.avail_out = static_cast<uInt>(room.size());
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(room.data()), room.size() - stream.avail_out);
    }
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? out : "<refused>";
}

class Compression : public ChannelTest {
  protected:
    // The member of data written by a compressor of threads threads.
    // sizeHint: what the compressor is told the source holds (which sets
    // only the check's spans); withSync: the target can sync, so that the
    // member is checked as it is written.
    std::vector<uint8_t> Compress(const std::string& data, int32_t threads, int32_t level = 6,
                                  std::size_t piece = 100000, uint64_t sizeHint = 0, bool withSync = false) {
        Compressor* compressor = CompressorStart(threads, level);
        EXPECT_NE(compressor, nullptr);
        MemorySource source{data, piece};
        MemoryTarget target;
        const CompressSource reads = source.Calls();
        const CompressTarget writes = withSync ? target.CallsWithSync() : target.Calls();
        CompressedFile written{};
        const CompressMember member{"app.log.3", 1704164400, sizeHint};
        EXPECT_EQ(CompressorWrite(compressor, &member, &reads, &writes, &written), kCompressDone);
        EXPECT_EQ(CompressorCheck(compressor, &writes), kCompressDone);
        EXPECT_EQ(written.sourceBytes, data.size());
        EXPECT_EQ(written.bytes, target.bytes.size());
        CompressorStop(&compressor);
        return target.bytes;
    }
};

// Every length that reaches a block's and a span's edges, of text and of
// bytes that do not compress, is one member that zlib's gzip reader gives
// back whole; its bytes are the same for every thread count, and how the
// source comes in pieces changes nothing.
TEST_F(Compression, OneMemberTheSameForEveryThreadCount) {
    const std::size_t block = kGzipBlockBytes;
    const std::size_t span = block * kMostSpanBlocks;
    const std::size_t lengths[] = {
        0, 1, 100, kGzipWindowBytes, block - 1, block, block + 1, 2 * block + 7, span, span + 1, 3 * span - 5};
    for (const std::size_t length : lengths) {
        for (const bool text : {true, false}) {
            SCOPED_TRACE(testing::Message() << length << (text ? " bytes of text" : " random bytes"));
            const std::string data = text ? LogText(length) : RandomBytes(length);
            const std::vector<uint8_t> one = Compress(data, 1);
            EXPECT_EQ(Gunzip(one), data);
            EXPECT_EQ(Compress(data, 3, 6, 4099, data.size()), one);
            EXPECT_EQ(Compress(data, 16, 6, 100000, data.size() / 3), one);
        }
    }
}

// The member block by block as the format defines it: each block primed
// with the 32 KiB of the source right before it, wherever the source was
// read in pieces or held in buffers.
std::vector<uint8_t> MemberBlockByBlock(const std::string& data) {
    GzipCoder coder{};
    EXPECT_EQ(GzipCoderMake(&coder, 6), 1);
    std::vector<uint8_t> member(kGzipHeaderBytes(9));
    GzipHeader("app.log.3", 1704164400, 6, member.data());
    std::vector<uint8_t> out(GzipBlockBound());
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    uint32_t crc = 0;
    std::size_t at = 0;
    do {
        const auto length = static_cast<uint32_t>(std::min<std::size_t>(kGzipBlockBytes, data.size() - at));
        const auto window = static_cast<uint32_t>(std::min<std::size_t>(kGzipWindowBytes, at));
        const GzipBlockIn block{bytes + at - window, window, bytes + at, length, at + length == data.size()};
        GzipBlockOut made{};
        EXPECT_EQ(GzipDeflateBlock(&coder, &block, out.data(), &made), 1);
        member.insert(member.end(), out.begin(), out.begin() + made.bytes);
        crc = GzipCrcJoin(crc, made.dataCrc, length);
        at += length;
    } while (at < data.size());
    uint8_t trailer[kGzipTrailerBytes];
    GzipTrailer(crc, data.size(), trailer);
    member.insert(member.end(), trailer, trailer + kGzipTrailerBytes);
    GzipCoderEnd(&coder);
    return member;
}

TEST_F(Compression, EachBlockIsPrimedWithTheSourceBeforeIt) {
    const std::size_t span = kGzipBlockBytes * kMostSpanBlocks;
    for (const std::size_t length : {2 * span, 3 * span + 70000}) {
        SCOPED_TRACE(testing::Message() << length << " bytes");
        const std::string data = LogText(length, 9);
        const std::vector<uint8_t> expected = MemberBlockByBlock(data);
        EXPECT_TRUE(Compress(data, 1) == expected);
        EXPECT_TRUE(Compress(data, 5, 6, 300001, length) == expected);
    }
}

// The header says what gzip's does; the trailer holds CRC-32 and length.
TEST_F(Compression, HeaderAndTrailer) {
    const std::string data = LogText(5000);
    const std::vector<uint8_t> member = Compress(data, 2, 9);
    const uint8_t head[] = {0x1f, 0x8b, 8, 8, 0x30, 0x7c, 0x93, 0x65, 2, kOsGzipSystem};
    ASSERT_GT(member.size(), sizeof head + 10 + 8);
    EXPECT_EQ(std::vector<uint8_t>(member.begin(), member.begin() + 10), std::vector<uint8_t>(head, head + 10));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(member.data()) + 10), "app.log.3");
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    uint8_t trailer[8];
    GzipTrailer(static_cast<uint32_t>(crc), data.size(), trailer);
    EXPECT_EQ(std::vector<uint8_t>(member.end() - 8, member.end()), std::vector<uint8_t>(trailer, trailer + 8));
    EXPECT_EQ(Compress(data, 1, 1)[8], 4);
    EXPECT_EQ(Compress(data, 1, 6)[8], 0);

    // The length is kept modulo 2^32; a time past 32 bits is 0.
    GzipTrailer(0x01020304, (uint64_t{1} << 32) + 10, trailer);
    const uint8_t wrapped[] = {4, 3, 2, 1, 10, 0, 0, 0};
    EXPECT_EQ(std::memcmp(trailer, wrapped, 8), 0);
    uint8_t header[kGzipHeaderBytes(1)];
    for (const int64_t late : {int64_t{1} << 32, int64_t{-5}}) {
        GzipHeader("x", late, 6, header);
        EXPECT_EQ(header[4] | header[5] | header[6] | header[7], 0) << late;
    }
}

// The size of data as one gzip stream of zlib's at level, its name aside.
std::size_t OneStreamSize(const std::string& data, int32_t level) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&stream, data.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    const std::size_t size = out.size() - stream.avail_out;
    deflateEnd(&stream);
    return size;
}

// Levels differ and each is read back; a higher one is no larger on text,
// and each is within 0.5 % of one stream of the same level: the blocks
// reach back into the window before them as one stream does.
TEST_F(Compression, EachLevelIsItsOwn) {
    const std::string data = LogText(3000000);
    std::size_t previous = SIZE_MAX;
    for (const int32_t level : {1, 6, 9}) {
        const std::vector<uint8_t> member = Compress(data, 4, level);
        EXPECT_EQ(Gunzip(member), data) << level;
        EXPECT_LE(member.size(), previous) << level;
        EXPECT_LE(static_cast<double>(member.size()), 1.005 * static_cast<double>(OneStreamSize(data, level))) << level;
        previous = member.size();
    }
}

TEST(GzipCrcJoin, IsTheCrcOfBothInTurn) {
    const std::string first = LogText(1000, 1);
    const std::string second = LogText(70000, 2);
    const auto* a = reinterpret_cast<const uint8_t*>(first.data());
    const auto* b = reinterpret_cast<const uint8_t*>(second.data());
    EXPECT_EQ(GzipCrcJoin(GzipCrc(0, a, first.size()), GzipCrc(0, b, second.size()), second.size()),
              GzipCrc(GzipCrc(0, a, first.size()), b, second.size()));
    EXPECT_EQ(GzipCrcJoin(GzipCrc(0, a, first.size()), 0, 0), GzipCrc(0, a, first.size()));
    // A join past 2^32 bytes, as of a sparse file's zeros, is joined in steps.
    const uint64_t zeros = (uint64_t{1} << 32) + 10;
    const uint32_t zerosCrc = 0x6b87b1ec;  // the CRC-32 of 2^32 + 10 zero bytes
    EXPECT_EQ(GzipCrcJoin(0, zerosCrc, zeros), zerosCrc);
    const auto* abc = reinterpret_cast<const uint8_t*>("abc");
    EXPECT_EQ(GzipCrcJoin(GzipCrc(0, abc, 3), zerosCrc, zeros), 0xf10ac675u);  // of "abc" and those zeros
}

// What the check finds in a member read back: every byte of it counts.
// More spans than a compressor of one thread has items, so that spans are
// judged while others are still read back.
TEST_F(Compression, CheckFindsEveryChange) {
    const std::string data = LogText(5 * kGzipBlockBytes * kMostSpanBlocks + 999);
    struct Case {
        int line;
        const char* what;
        void (*change)(std::vector<uint8_t>& member);
        int32_t outcome;
    };
    const Case cases[] = {
        {__LINE__, "as written", [](std::vector<uint8_t>&) {}, kCompressDone},
        {__LINE__, "a byte of the header", [](std::vector<uint8_t>& m) { m[10] ^= 1; }, kCompressCheckFailed},
        {__LINE__, "a byte of the first span", [](std::vector<uint8_t>& m) { m[40] ^= 0x10; }, kCompressCheckFailed},
        {__LINE__, "a byte in the middle", [](std::vector<uint8_t>& m) { m[m.size() / 2] ^= 0x80; },
         kCompressCheckFailed},
        {__LINE__, "a byte of the last block", [](std::vector<uint8_t>& m) { m[m.size() - 12] ^= 4; },
         kCompressCheckFailed},
        {__LINE__, "the trailer's CRC", [](std::vector<uint8_t>& m) { m[m.size() - 8] ^= 1; }, kCompressCheckFailed},
        {__LINE__, "the trailer's length", [](std::vector<uint8_t>& m) { m[m.size() - 1] ^= 1; }, kCompressCheckFailed},
        {__LINE__, "a byte after the trailer", [](std::vector<uint8_t>& m) { m.push_back(0); }, kCompressCheckFailed},
        {__LINE__, "cut short", [](std::vector<uint8_t>& m) { m.resize(m.size() - 1); }, kCompressWriteFailed},
        {__LINE__, "half of it", [](std::vector<uint8_t>& m) { m.resize(m.size() / 2); }, kCompressWriteFailed},
    };
    for (const int32_t threads : {1, 5}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.what << ", threads " << threads);
            Compressor* compressor = CompressorStart(threads, 6);
            MemorySource source{data};
            MemoryTarget target;
            ASSERT_EQ(WriteMember(compressor, &source, &target), kCompressDone);
            c.change(target.bytes);
            EXPECT_EQ(CheckMember(compressor, &target), c.outcome);
            CompressorStop(&compressor);
        }
    }
}

// A source that cannot be read or a target that cannot be written is the
// write's outcome, wherever it happens; the compressor goes on with the next.
TEST_F(Compression, FailuresAreOutcomes) {
    const std::string data = LogText(20 * kGzipBlockBytes);
    struct Case {
        int line;
        std::size_t readFailsAt, writeFailsAt;
        int32_t outcome;
    };
    const Case cases[] = {
        {__LINE__, 0, SIZE_MAX, kCompressReadFailed},
        {__LINE__, 5 * kGzipBlockBytes, SIZE_MAX, kCompressReadFailed},
        {__LINE__, SIZE_MAX, 0, kCompressWriteFailed},
        {__LINE__, SIZE_MAX, 50000, kCompressWriteFailed},
    };
    Compressor* compressor = CompressorStart(4, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        MemorySource source{data};
        source.failAt = c.readFailsAt;
        MemoryTarget target;
        target.failAt = c.writeFailsAt;
        EXPECT_EQ(WriteMember(compressor, &source, &target), c.outcome);
    }
    MemorySource source{data};
    MemoryTarget target;
    EXPECT_EQ(WriteMember(compressor, &source, &target), kCompressDone);
    EXPECT_EQ(CheckMember(compressor, &target), kCompressDone);
    EXPECT_EQ(Gunzip(target.bytes), data);
    CompressorStop(&compressor);
}

// The progress line: the file as its lines show it, the share read and the
// rate; nothing where standard error is no terminal (as under ctest).
TEST(Progress, LineSaysTheShareAndTheRate) {
    Progress progress{};
    ProgressBegin(&progress, "app.log.3", 1288490189);
    char line[kProgressLineCapacity];
    ProgressLine(&progress, 541165880, 2000, line);
    EXPECT_STREQ(line, "rotaline: [app.log.3] 42% at 258M/s");
    ProgressBegin(&progress, "a\nb", 0);
    ProgressLine(&progress, 0, 0, line);
    EXPECT_STREQ(line, "rotaline: [$'a\\nb'] 100% at 0/s");
    progress.started -= 5000;
    ProgressAdvance(&progress, 0);
    EXPECT_EQ(progress.shownWidth, 0);
}

// A member large enough to be checked as it is written: the spans made
// durable are checked beside the compression, the rest at the end; the
// bytes are those of a member checked only at the end, and a byte that reads
// back changed is found wherever it is.
TEST_F(Compression, ALargeMemberIsCheckedAsItIsWritten) {
    const std::string data = LogText(80 << 20, 3);
    Compressor* compressor = CompressorStart(8, 6);
    const auto write = [&](MemoryTarget* target, bool withSync) {
        MemorySource source{data};
        const CompressSource reads = source.Calls();
        const CompressTarget writes = withSync ? target->CallsWithSync() : target->Calls();
        CompressedFile written{};
        const CompressMember member{"big.log", 0, data.size()};
        const int32_t outcome = CompressorWrite(compressor, &member, &reads, &writes, &written);
        return outcome != kCompressDone ? outcome : CompressorCheck(compressor, &writes);
    };
    MemoryTarget plain;
    EXPECT_EQ(write(&plain, false), kCompressDone);
    MemoryTarget synced;
    EXPECT_EQ(write(&synced, true), kCompressDone);
    EXPECT_GE(synced.syncs, 2u);
    EXPECT_TRUE(synced.bytes == plain.bytes);
    MemoryTarget failing;
    failing.syncFails = true;
    EXPECT_EQ(write(&failing, true), kCompressWriteFailed);
    for (const std::size_t at : {std::size_t{200}, plain.bytes.size() / 2, plain.bytes.size() - 100}) {
        SCOPED_TRACE(testing::Message() << "byte " << at << " of " << plain.bytes.size());
        MemoryTarget flipped;
        flipped.flipAt = at;
        EXPECT_EQ(write(&flipped, true), kCompressCheckFailed);
        if (at == 200) {
            EXPECT_LT(flipped.syncedWhenFlipped, flipped.syncs) << "read back before the member was written";
        }
    }
    CompressorStop(&compressor);
}

// A member that ends right where a sync falls: every item may be out
// checking the spans just made durable when the final check begins.
TEST_F(Compression, AMemberEndingAtASyncIsCheckedWhole) {
    const std::string data = LogText(kCheckAheadBytes, 5);
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        EXPECT_EQ(Gunzip(Compress(data, threads, 1, 100000, data.size(), true)), data);
    }
}

}  // namespace
