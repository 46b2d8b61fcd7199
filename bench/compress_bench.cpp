// The compression benchmark's helper (compress.sh):
//
//   compress_bench text FILE BYTES [SEED]
//       writes BYTES of log text to FILE: times, levels, threads, varied
//       messages with numbers, addresses and paths, as a service writes
//       them (not a line repeated);
//   compress_bench gzip THREADS LEVEL FILE...
//       writes each FILE as FILE.gz with the tool's compressor, as /COMPRESS
//       does: a new file, the member written, fsync, read back and checked
//       whole; prints the bytes before and after, and the seconds that the
//       compression, the sync and the check took.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "quarnel/cmdline.h"
#include "quarnel/diag.h"
#include "quarnel/memory.h"
#include "rotaline/compress.h"

namespace {

int WriteText(const char* path, uint64_t bytes, uint32_t seed) {
    static const char* const kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    static const char* const kModules[] = {"http", "db.pool", "auth", "cache", "scheduler", "mailer", "api.v2"};
    static const char* const kMessages[] = {"request completed",
                                            "cache miss for key",
                                            "connection returned to pool",
                                            "user signed in",
                                            "slow query",
                                            "retrying after timeout",
                                            "job finished",
                                            "token refreshed",
                                            "upstream answered",
                                            "rate limit reached for client",
                                            "payload validated",
                                            "session expired"};
    static const char* const kPaths[] = {"/api/v2/orders", "/api/v2/users", "/static/app.js",      "/health",
                                         "/api/v2/search", "/login",        "/api/v2/items/export"};
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return 1;
    std::mt19937_64 random(seed);
    uint64_t written = 0;
    uint64_t millis = 1704157200000ull;
    char line[512];
    while (written < bytes) {
        millis += random() % 40;
        const uint64_t seconds = millis / 1000;
        int length = std::snprintf(line, sizeof line, "2024-01-02T%02u:%02u:%02u.%03uZ %-5s [%s] pid=%u tid=%u %s",
                                   unsigned(seconds / 3600 % 24), unsigned(seconds / 60 % 60), unsigned(seconds % 60),
                                   unsigned(millis % 1000), kLevels[random() % 6], kModules[random() % 7],
                                   unsigned(1000 + random() % 50), unsigned(random() % 32), kMessages[random() % 12]);
        switch (random() % 4) {
            case 0:
                length += std::snprintf(line + length, sizeof line - length, " %s %s status=%u bytes=%u ms=%u",
                                        random() % 3 ? "GET" : "POST", kPaths[random() % 7],
                                        unsigned(random() % 10 ? 200 : 500), unsigned(random() % 90000),
                                        unsigned(random() % 900));
                break;
            case 1:
                length += std::snprintf(line + length, sizeof line - length, " client=10.%u.%u.%u user=u%06u",
                                        unsigned(random() % 256), unsigned(random() % 256), unsigned(random() % 256),
                                        unsigned(random() % 200000));
                break;
            case 2:
                length += std::snprintf(line + length, sizeof line - length, " key=item:%llx ttl=%u",
                                        static_cast<unsigned long long>(random() >> 16), unsigned(random() % 3600));
                break;
            default:
                break;
        }
        line[length++] = '\n';
        const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(length), bytes - written);
        std::fwrite(line, 1, take, out);
        written += take;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

using Clock = std::chrono::steady_clock;

struct Files {
    int source;
    int target;
};

int32_t ReadSource(void* context, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    const ssize_t n = read(static_cast<Files*>(context)->source, buffer, capacity);
    if (n < 0) return 0;
    *got = static_cast<uint32_t>(n);
    return 1;
}

int32_t WriteTarget(void* context, const uint8_t* bytes, std::size_t count) {
    const int target = static_cast<Files*>(context)->target;
    while (count > 0) {
        const ssize_t n = write(target, bytes, count);
        if (n <= 0) return 0;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return 1;
}

int32_t ReadTargetAt(void* context, uint64_t offset, uint8_t* buffer, std::size_t count, std::size_t* got) {
    const int target = static_cast<Files*>(context)->target;
    *got = 0;
    while (*got < count) {
        const ssize_t n = pread(target, buffer + *got, count - *got, static_cast<off_t>(offset + *got));
        if (n < 0) return 0;
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
    }
    return 1;
}

int32_t SyncTarget(void* context) { return fsync(static_cast<Files*>(context)->target) == 0 ? 1 : 0; }

int Compress(int threads, int level, int count, char** paths) {
    DiagStartup("debug.log", kDiagConsole | kDiagNoNotice);
    MemStartup(kMemNoLimit);
    Compressor* compressor = CompressorStart(threads, level);
    if (compressor == nullptr) return 1;
    uint64_t before = 0;
    uint64_t after = 0;
    std::chrono::duration<double> phases[3] = {};  // compression, sync, check
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i) {
        const std::string target = std::string(paths[i]) + ".gz";
        Files files{open(paths[i], O_RDONLY | O_CLOEXEC), open(target.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644)};
        if (files.source < 0 || files.target < 0) {
            std::fprintf(stderr, "compress_bench: %s: %s\n", paths[i], std::strerror(errno));
            return 1;
        }
        const CompressSource source{ReadSource, &files, nullptr};
        const CompressTarget sink{WriteTarget, ReadTargetAt, &files, SyncTarget};
        CompressedFile written{};
        const char* slash = std::strrchr(paths[i], '/');
        const auto start = Clock::now();
        struct stat sourceStatus{};
        fstat(files.source, &sourceStatus);
        const CompressMember member{slash ? slash + 1 : paths[i], 0, static_cast<uint64_t>(sourceStatus.st_size)};
        const bool wrote = CompressorWrite(compressor, &member, &source, &sink, &written) == kCompressDone;
        const auto compressed = Clock::now();
        const bool synced = wrote && fsync(files.target) == 0;
        const auto durable = Clock::now();
        if (!synced || CompressorCheck(compressor, &sink) != kCompressDone) {
            std::fprintf(stderr, "compress_bench: %s not compressed\n", paths[i]);
            status = 1;
        }
        phases[0] += compressed - start;
        phases[1] += durable - compressed;
        phases[2] += Clock::now() - durable;
        before += written.sourceBytes;
        after += written.bytes;
        close(files.source);
        close(files.target);
    }
    CompressorStop(&compressor);
    // Bytes before and after, then the seconds of the three phases.
    std::printf("%llu %llu %.3f %.3f %.3f\n", static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(after), phases[0].count(), phases[1].count(), phases[2].count());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CmdUseArguments(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "text") == 0) {
        return WriteText(argv[2], std::strtoull(argv[3], nullptr, 10),
                         argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1);
    }
    if (argc >= 5 && std::strcmp(argv[1], "gzip") == 0) {
        return Compress(std::atoi(argv[2]), std::atoi(argv[3]), argc - 4, argv + 4);
    }
    std::fprintf(stderr, "usage: compress_bench text FILE BYTES [SEED] | gzip THREADS LEVEL FILE...\n");
    return 2;
}
