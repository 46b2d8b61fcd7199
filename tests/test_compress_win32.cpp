// A file compressed by the Windows actions, each fault made where no race
// can be timed by a stand-in of the call that meets it (the writes of the new
// file, its flush) or by a process that holds the source: each leaves the
// source whole and no .gz, and its FAILED line says why.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "capture.h"
#include "channel.h"
#include "files.h"
#include "quarnel/os/os.h"
#include "quarnel/os/os_win32_internal.h"
#include "rotaline/actions.h"
#include "rotaline/scan.h"
#include "rotaline/winmain.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// What the stand-ins do, and whether every call reached them on the thread
// that runs the actions (the crew only compresses and checks memory).
struct StandIns {
    std::function<BOOL(HANDLE file)> flush;  // before the check; null: the system's
    std::function<BOOL(HANDLE file)> write;  // instead of a write of the new file; null: the system's
    DWORD mainThread = 0;
    bool offTheMainThread = false;
} standIns;

BOOL WINAPI FlushStandIn(HANDLE file) {
    if (GetCurrentThreadId() != standIns.mainThread) standIns.offTheMainThread = true;
    return standIns.flush ? standIns.flush(file) : FlushFileBuffers(file);
}

BOOL WINAPI WriteStandIn(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED at) {
    if (GetCurrentThreadId() != standIns.mainThread) standIns.offTheMainThread = true;
    if (standIns.write && !standIns.write(file)) return FALSE;
    return WriteFile(file, bytes, count, written, at);
}

BOOL Fails(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Log lines, several blocks of the compressor's.
std::string LogText() {
    std::string text;
    for (int line = 0; text.size() < 300000; ++line) {
        text += "2024-12-25 09:00:" + std::to_string(line % 60) + " INFO request " +
                std::to_string(line * 7919 % 1000) + " served\n";
    }
    return text;
}

class CompressFaults : public ChannelTest {
  public:
    // The source as it is now: under its name, or out of reach in the run's
    // private folder while a move compresses it.
    std::string SourceNow() const {
        for (const auto& entry : fs::directory_iterator(work.PathOf("src"))) {
            const fs::path away = entry.path() / "gzip" / "a.log";
            if (entry.is_directory() && fs::exists(away)) return away.string();
        }
        return work.PathOf("src\\a.log");
    }

  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        work.MakeFolder("src");
        work.MakeFolder("dst");
        SetLocalWriteTime(work.MakeFile("src\\a.log", text), 2024, 12, 25, 9, 0);
        standIns = StandIns{};
        standIns.mainThread = GetCurrentThreadId();
        OsFlushFileReplace(FlushStandIn);
        OsWriteFileReplace(WriteStandIn);
    }

    void TearDown() override {
        OsFlushFileReplace(nullptr);
        OsWriteFileReplace(nullptr);
        EXPECT_FALSE(standIns.offTheMainThread) << "a stand-in was called off the thread of the actions";
        ChannelTest::TearDown();
    }

    // The scan of src into dst with /COMPRESS, every file acted on: its lines.
    std::string Scan(bool copy) {
        RunSettings settings = EveryFileSettings(work.Path() + "\\src", work.Path() + "\\dst");
        settings.JustCopy = copy ? 1 : 0;
        settings.Compress = 1;
        settings.Threads = 4;
        ConsoleCapture console;
        status = FolderScan(&settings);
        return console.Text();
    }

    std::string Failed(const std::string& reason) const {
        return "TARGET -> [" + work.Path() + "\\dst\\]\nMOVE   -> 12/25/2024 09:00 [a.log] as [a.log.gz]\nFAILED -> " +
               "[a.log] " + reason + "\nDONE   -> 0 moved, 0 compressed to 0\n";
    }

    void ExpectSourceWholeAndNoGz() const {
        EXPECT_EQ(ReadFile(work.PathOf("src\\a.log")), text);
        EXPECT_EQ(Snapshot(work.PathOf("src")).size(), 1u) << "the source alone, no private folder";
        EXPECT_EQ(Snapshot(work.PathOf("dst")), FolderState{});
    }

    const std::string text = LogText();
    TempFolder work;
    int32_t status = -1;
};

// Each fault, for a move and a copy.
TEST_F(CompressFaults, EachFaultLeavesTheSourceWholeAndNoGz) {
    struct Row {
        int line;
        const char* what;
        std::function<void(CompressFaults*)> fault;
        std::string reason;
    };
    const Row rows[] = {
        {__LINE__, "a full disk",
         [](CompressFaults*) { standIns.write = [](HANDLE) { return Fails(ERROR_DISK_FULL); }; },
         "No space left on device"},
        {__LINE__, "a failing flush",
         [](CompressFaults*) { standIns.flush = [](HANDLE) { return Fails(ERROR_WRITE_FAULT); }; },
         "Input/output error"},
        {__LINE__, "a byte changed on the disk before the read-back",
         [](CompressFaults*) {
             standIns.flush = [](HANDLE file) {
                 char byte = 0;
                 OVERLAPPED at = {};
                 at.Offset = 4000;
                 DWORD n = 0;
                 ReadFile(file, &byte, 1, &n, &at);
                 byte = static_cast<char>(byte ^ 0x10);
                 WriteFile(file, &byte, 1, &n, &at);
                 return FlushFileBuffers(file);
             };
         },
         kFailureNotWhole},
        {__LINE__, "the source's last write changed while it was compressed",
         [](CompressFaults* test) {
             standIns.flush = [test](HANDLE file) {
                 SetLocalWriteTime(test->SourceNow(), 2024, 12, 25, 9, 1);
                 return FlushFileBuffers(file);
             };
         },
         kFailureChanged},
    };
    for (const bool copy : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.what << (copy ? ", copy" : ", move"));
            standIns.flush = nullptr;
            standIns.write = nullptr;
            row.fault(this);
            EXPECT_EQ(Scan(copy), Failed(row.reason));
            EXPECT_EQ(status, 0) << "a FAILED line";
            SetLocalWriteTime(work.PathOf("src\\a.log"), 2024, 12, 25, 9, 0);
            ExpectSourceWholeAndNoGz();
        }
    }
}

// A NAME.gz that arrives in the target while the file is compressed is never
// replaced: the new file goes, and the source stays.
TEST_F(CompressFaults, AGzThatArrivesMeanwhileIsNeverReplaced) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        const std::string arrived = work.PathOf("dst\\a.log.gz");
        standIns.flush = [&arrived](HANDLE file) {
            std::ofstream(arrived, std::ios::binary) << "mine";
            return FlushFileBuffers(file);
        };
        EXPECT_EQ(Scan(copy), Failed(kRefusalTargetExists));
        EXPECT_EQ(ReadFile(arrived), "mine");
        fs::remove(arrived);
        ExpectSourceWholeAndNoGz();
    }
}

// A .gz keeps its source's last-write and creation times and its
// attributes; a read-only and hidden source is moved and copied all the same
// (written by the run itself, not by the interpreter's copy).
TEST_F(CompressFaults, TheGzKeepsTheTimesAndAttributes) {
    const auto timesOf = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* facts) {
        const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        ASSERT_TRUE(GetFileInformationByHandle(file, facts));
        CloseHandle(file);
    };
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        const std::string source = work.PathOf("src\\a.log");
        const std::string gz = work.PathOf("dst\\a.log.gz");
        const HANDLE file =
            CreateFileA(source.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const FILETIME created = {0x12345600, 0x01D0AAAA};  // in 2015
        ASSERT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
        CloseHandle(file);
        const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        ASSERT_TRUE(SetFileAttributesA(source.c_str(), attributes));
        BY_HANDLE_FILE_INFORMATION before;
        timesOf(source, &before);
        Scan(copy);
        EXPECT_EQ(status, 1);
        BY_HANDLE_FILE_INFORMATION after;
        timesOf(gz, &after);
        EXPECT_EQ(CompareFileTime(&after.ftCreationTime, &before.ftCreationTime), 0);
        EXPECT_EQ(CompareFileTime(&after.ftLastWriteTime, &before.ftLastWriteTime), 0);
        // As the file system kept them on the source (Wine keeps no NOT_CONTENT_INDEXED).
        constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
        EXPECT_EQ(before.dwFileAttributes & kKept, kKept);
        EXPECT_EQ(after.dwFileAttributes & attributes, before.dwFileAttributes & attributes);
        EXPECT_EQ(fs::exists(source), copy);
        SetFileAttributesA(gz.c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove(gz);
        if (!copy) {
            SetLocalWriteTime(work.MakeFile("src\\a.log", text), 2024, 12, 25, 9, 0);
        } else {
            SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

// Another process that holds the source: a writer keeps it from a move and a
// copy (it is read through a handle that shares no writing); a reader that
// shares no removal keeps it from a move alone, which takes it out of reach.
TEST_F(CompressFaults, AProcessThatHoldsTheSourceOpen) {
    struct Row {
        int line;
        const char* what;
        DWORD access;
        DWORD share;
        bool copy;
        bool written;
        const char* reason = kFailureHeldOpen;
    };
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const Row rows[] = {
        {__LINE__, "a writer, move", GENERIC_WRITE, all, false, false},
        {__LINE__, "a writer, copy", GENERIC_WRITE, all, true, false},
        {__LINE__, "a reader that shares no removal, move", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false,
         false, kFailureInUse},
        {__LINE__, "a reader that shares no removal, copy", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.what);
        const HANDLE held = CreateFileA(work.PathOf("src\\a.log").c_str(), row.access, row.share, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const std::string lines = Scan(row.copy);
        CloseHandle(held);
        if (!row.written) {
            EXPECT_EQ(lines, Failed(row.reason));
            EXPECT_EQ(status, 0) << "a FAILED line";
            ExpectSourceWholeAndNoGz();
            continue;
        }
        EXPECT_EQ(status, 1) << lines;
        EXPECT_EQ(ReadFile(work.PathOf("src\\a.log")), text);
        EXPECT_TRUE(fs::exists(work.PathOf("dst\\a.log.gz")));
        fs::remove(work.PathOf("dst\\a.log.gz"));
    }
}

}  // namespace
