// /KEEPSIZE through the real rotaline program: the files at the front of the
// run's order stay while their sizes add up to no more than the size, beside
// what /COUNT and /AGE keep, and a size is never cut or wrapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

struct Sized {
    const char* name;
    uintmax_t size;
};

// The lines of a dry run that deletes: labels[i] ("SKIP  " or "DELETE") is
// the line of files[i], files and labels oldest first, written a minute
// apart from 09:00 of 25 December 2024.
std::string DryRun(const std::vector<Sized>& files, const std::vector<std::string>& labels, bool newestFirst) {
    std::string lines;
    int done = 0;
    for (std::size_t n = 0; n < files.size(); ++n) {
        const std::size_t i = newestFirst ? files.size() - 1 - n : n;
        const std::string minute = (i < 10 ? "0" : "") + std::to_string(i);
        lines += labels[i] + " -> 12/25/2024 09:" + minute + " [" + files[i].name + "]\n";
        if (labels[i] == "DELETE") ++done;
    }
    return "TARGET -> []\n" + lines + "DONE   -> " + std::to_string(done) + " moved\n";
}

// Makes the files in folder, oldest first; a size past what content should
// hold is made by setting the length alone (a sparse file where the file
// system has them). False when the file system refuses such a length.
bool MakeFiles(TempFolder& folder, const std::vector<Sized>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Sized& file = files[i];
        const std::string path = folder.MakeFile(file.name, file.size <= 4096 ? std::string(file.size, 'x') : "");
        if (file.size > 4096) {
            std::error_code error;
            fs::resize_file(path, file.size, error);
            if (error || fs::file_size(path) != file.size) return false;
        }
        SetLocalWriteTime(path, 2024, 12, 25, 9, static_cast<int>(i));
    }
    return true;
}

const std::string S = "SKIP  ", D = "DELETE";

// Newest first: f.txt 10 bytes (total 10), e.log 100 (110), d.log 30 (140),
// c.log 20 (160), b.log 400 (560), a.log 50 (610).
class SizedFiles : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(MakeFiles(source, kFiles));
        before = Snapshot(source.Path());
    }

    ChildResult Run(std::vector<std::string> options) {
        std::vector<std::string> arguments{"/Source", source.Path(), "/Delete"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return RunTool(arguments);
    }

    const std::vector<Sized> kFiles = {{"a.log", 50}, {"b.log", 400}, {"c.log", 20},
                                       {"d.log", 30}, {"e.log", 100}, {"f.txt", 10}};
    TempFolder source;
    FolderState before;
};

TEST_F(SizedFiles, TheFrontOfTheOrderStaysWhileItFits) {
    struct Case {
        int line;
        std::vector<std::string> options;
        std::vector<std::string> labels;  // a.log (oldest) to f.txt (newest)
        bool newestFirst = true;
    };
    const Case cases[] = {
        // A total exactly at the size stays; one byte over does not.
        {__LINE__, {"/Count", "0", "/KeepSize", "160"}, {D, D, S, S, S, S}},
        {__LINE__, {"/Count", "0", "/KeepSize", "159"}, {D, D, D, S, S, S}},
        // b.log does not fit, and so no older file stays by size, though a.log alone would.
        {__LINE__, {"/Count", "0", "/KeepSize", "210"}, {D, D, S, S, S, S}},
        {__LINE__, {"/Count", "0", "/KeepSize", "610"}, {S, S, S, S, S, S}},
        // What Count keeps counts toward the total too.
        {__LINE__, {"/Count", "2", "/KeepSize", "100"}, {D, D, D, D, S, S}},
        {__LINE__, {"/Count", "1", "/KeepSize", "140"}, {D, D, D, S, S, S}},
        {__LINE__, {"/Count", "5", "/KeepSize", "100"}, {D, S, S, S, S, S}},
        // The default Count keeps the newest file whatever its size.
        {__LINE__, {"/KeepSize", "5"}, {D, D, D, D, D, S}},
        // 0 sets no size rule.
        {__LINE__, {"/Count", "0", "/KeepSize", "0"}, {D, D, D, D, D, D}},
        {__LINE__, {"/KeepSize", "0"}, {D, D, D, D, D, S}},
        {__LINE__, {"/Count", "0", "/KeepSize", "1k"}, {S, S, S, S, S, S}},
        // The oldest first: a.log 50 (total 50), b.log 400 (450), c.log 20 (470).
        {__LINE__, {"/MoveNew", "/Count", "0", "/KeepSize", "450"}, {S, S, D, D, D, D}, false},
        {__LINE__, {"/MoveNew", "/Count", "1", "/KeepSize", "449"}, {S, D, D, D, D, D}, false},
        // Age keeps beside the size: every file of 2024 is younger than a century.
        {__LINE__, {"/Count", "0", "/KeepSize", "50", "/Age", "36500"}, {S, S, S, S, S, S}},
        {__LINE__, {"/Count", "0", "/KeepSize", "50", "/Age", "1"}, {D, D, D, D, D, S}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        std::vector<std::string> options = c.options;
        options.push_back("/Test");
        const ChildResult run = Run(options);
        EXPECT_EQ(run.out, DryRun(kFiles, c.labels, c.newestFirst));
        EXPECT_EQ(run.status, 0);
    }
    EXPECT_EQ(Snapshot(source.Path()), before);
}

// A file the pattern leaves out takes no part in the total.
TEST_F(SizedFiles, FilesLeftOutByThePatternDoNotCount) {
    const ChildResult run = Run({"/Count", "0", "/KeepSize", "150", "/Match", "*.log", "/Test"});
    EXPECT_EQ(run.out,
              "TARGET -> []\n"
              "SKIP   -> 12/25/2024 09:04 [e.log]\n"
              "SKIP   -> 12/25/2024 09:03 [d.log]\n"
              "SKIP   -> 12/25/2024 09:02 [c.log]\n"
              "DELETE -> 12/25/2024 09:01 [b.log]\n"
              "DELETE -> 12/25/2024 09:00 [a.log]\n"
              "DONE   -> 2 moved\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(SizedFiles, TheRealRunDeletesWhatTheDryRunShows) {
    const ChildResult run = Run({"/Count", "0", "/KeepSize", "210"});
    EXPECT_EQ(run.out, DryRun(kFiles, {D, D, S, S, S, S}, true));
    EXPECT_EQ(run.status, 0);
    FolderState left = before;
    left.erase("a.log");
    left.erase("b.log");
    EXPECT_EQ(Snapshot(source.Path()), left);
}

TEST_F(SizedFiles, RefusedSizesStopBeforeAnythingIsListed) {
    const auto refusal = [](const std::string& shown) {
        return "KeepSize value [" + shown +
               "] is not a size: digits, with K, M, G or T after them for KiB, MiB, GiB or TiB (1048576, 500M, "
               "10G), at most 9223372036854775807 bytes\n";
    };
    struct Case {
        int line;
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {__LINE__, {"/KeepSize", "1.5G"}, refusal("1.5G")},
        {__LINE__, {"/KeepSize", "10GB"}, refusal("10GB")},
        {__LINE__, {"/KeepSize", "-1"}, refusal("-1")},
        {__LINE__, {"/KeepSize", "9223372036854775808"}, refusal("9223372036854775808")},
        {__LINE__, {"/KeepSize", "8388608T"}, refusal("8388608T")},  // 2^63 bytes
        {__LINE__, {"/KeepSize", "1\x1b[2J"}, refusal("$'1\\033[2J'")},
        {__LINE__, {"-keepsize"}, "Option -keepsize needs a value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        ExpectToolFatal(Run(c.options), c.message, "winmain");
        EXPECT_EQ(Snapshot(source.Path()), before);
    }
}

// Sizes of 4 GiB and more are whole on every build, the 32-bit one included,
// and a total past what 64 bits hold stays past every size instead of
// wrapping round to a small one.
struct LargeCase {
    int line;
    std::vector<Sized> files;  // oldest first
    std::string keepSize;
    std::vector<std::string> labels;
};

// Deletes with the case's size, the files made already.
void ExpectLargeRun(const TempFolder& source, const LargeCase& c) {
    const ChildResult run = RunTool({"/Source", source.Path(), "/Delete", "/Count", "0", "/KeepSize", c.keepSize});
    EXPECT_EQ(run.out, DryRun(c.files, c.labels, true));
    EXPECT_EQ(run.status, 0);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        EXPECT_EQ(fs::exists(source.PathOf(c.files[i].name)), c.labels[i] == S) << c.files[i].name;
    }
}

TEST(LargeFiles, SizesOf4GiBAndMoreAreWhole) {
    constexpr uintmax_t k4GiB = uintmax_t{1} << 32;
    const LargeCase cases[] = {
        {__LINE__, {{"small.log", 10}, {"big.log", k4GiB + 10}}, "4G", {D, D}},
        {__LINE__, {{"small.log", 10}, {"big.log", k4GiB + 10}}, "4294967316", {S, S}},
        {__LINE__, {{"small.log", 10}, {"big.log", k4GiB + 10}}, "4294967315", {D, S}},
    };
    for (const LargeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        TempFolder source;
        ASSERT_TRUE(MakeFiles(source, c.files));
        ExpectLargeRun(source, c);
    }
}

// Files of almost 2^63 bytes need a file system that takes such a length:
// tmpfs does (/dev/shm on Linux, reached as Z:\dev\shm under Wine).
TEST(LargeFiles, ATotalPastSixtyFourBitsNeverWraps) {
    const std::string shm = BuiltForWindows() ? "Z:\\dev\\shm" : "/dev/shm";
    std::error_code error;
    if (!fs::is_directory(shm, error)) GTEST_SKIP() << "no " << shm << " for files of almost 2^63 bytes";
    TempFolder source(shm);
    constexpr uintmax_t kLargest = INT64_MAX;
    // Three such files and the newest small one add up to 3 * 2^63 - 2, which
    // a wrapping total would take for 2^63 - 2: the oldest would fit.
    const LargeCase c{__LINE__,
                      {{"huge-1", kLargest}, {"huge-2", kLargest}, {"huge-3", kLargest}, {"small.log", 1}},
                      "9223372036854775807",
                      {D, D, D, S}};
    if (!MakeFiles(source, c.files)) GTEST_SKIP() << shm << " takes no file of " << kLargest << " bytes";
    ExpectLargeRun(source, c);
}

}  // namespace
