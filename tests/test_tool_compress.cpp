// /COMPRESS through the real rotaline program on real folders: each row a
// tree before, a run, its whole output and exit status, and the tree after,
// every .gz read by the system's gzip (gzip -t, and gzip -dc against the
// original bytes).
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "rotaline/report.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// Log text of a seed: lines of times, levels and varied words.
std::string LogText(std::size_t bytes, uint32_t seed) {
    static const char* const kWords[] = {"request", "user", "cache", "timeout", "GET", "POST", "ok", "failed", "db"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < bytes) {
        text += "2024-01-02 03:04:" + std::to_string(random() % 60) + " INFO";
        for (int words = 3 + static_cast<int>(random() % 6); words > 0; --words) {
            text += ' ';
            text += kWords[random() % 9];
            text += std::to_string(random() % 1000);
        }
        text += '\n';
    }
    text.resize(bytes);
    return text;
}

// What the system's gzip makes of a file: its bytes as gzip -dc gives them
// (written to a file beside its folder, which goes again), once gzip -t has
// taken it.
std::string Gunzipped(const std::string& path) {
    const std::string out = (fs::path(path).parent_path().parent_path() / "gunzipped").string();
    const ChildResult read = RunLinuxShell("gzip -t \"$0\" && gzip -dc \"$0\" >\"$1\"", {path, out});
    std::error_code ignored;
    const std::string bytes = read.status == 0 ? ReadFile(out) : "<refused by gzip: " + read.err + ">";
    fs::remove(out, ignored);
    return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

std::string SizeText(uint64_t bytes) {
    char text[kReportSizeCapacity];
    return ReportSizeText(bytes, text);
}

// The separator that ends a folder in the TARGET line.
std::string EndOfFolder() { return BuiltForWindows() ? "\\" : "/"; }

// A gzip file's first bytes, and not one gzip reads.
const std::string kGzipMagic = std::string("\x1f\x8b\x08\x00", 4) + "not really";

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content; newest first

// After a run, each name of a folder and what it must hold: "=" the file as
// it was, or the name of the file whose bytes the .gz must give back.
using After = std::map<std::string, std::string>;

struct Row {
    int line;
    const char* what;
    Files source;
    Files target;
    std::vector<std::string> options;  // after /Source SRC; {tgt}: the target, {src}: the source spelled again
    std::string lines;                 // the lines before DONE; {tgt}: the target as given
    int moved;                         // DONE's number
    std::vector<std::string> written;  // the .gz files the run writes, in the target: DONE's bytes
    int status;
    After sourceAfter;
    After targetAfter;
};

const std::string kDay10 = "01/10/2024 00:00", kDay9 = "01/09/2024 00:00", kDay8 = "01/08/2024 00:00";

class ToolCompress : public testing::Test {
  protected:
    void SetUp() override {
        if (RunLinuxShell("command -v gzip", {}).status != 0) GTEST_SKIP() << "gzip is not installed (on Linux)";
        source = work.MakeFolder("src");
        target = work.MakeFolder("tgt");
    }

    // The files of a folder, a day apart back from 10 January 2024.
    void Make(const std::string& folder, const Files& files) {
        int day = 10;
        for (const auto& [name, content] : files) {
            const std::string path = folder + "/" + name;
            FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr) << path;
            std::fwrite(content.data(), 1, content.size(), out);
            std::fclose(out);
            SetLocalWriteTime(path, 2024, 1, day--, 0, 0);
            original[name] = content;
        }
    }

    std::vector<std::string> Arguments(const std::vector<std::string>& options) const {
        std::vector<std::string> arguments{"/Source", source};
        for (const std::string& option : options) {
            arguments.push_back(option == "{tgt}" ? target : option == "{src}" ? source + "/./" : option);
        }
        return arguments;
    }

    // The DONE line of a run that wrote the files written (in folder).
    std::string Done(int moved, const std::string& folder, const std::vector<std::string>& written, bool dry) const {
        uint64_t from = 0;
        uint64_t to = 0;
        for (const std::string& name : written) {
            from += original.at(name.substr(0, name.size() - 3)).size();
            if (!dry) to += fs::file_size(folder + "/" + name);
        }
        return "DONE   -> " + std::to_string(moved) + " moved, " + SizeText(from) +
               (dry ? " to compress\n" : " compressed to " + SizeText(to) + "\n");
    }

    void ExpectTree(const std::string& folder, const After& expected) {
        std::vector<std::string> names;
        for (const auto& [name, state] : Snapshot(folder)) names.push_back(name);
        std::vector<std::string> wanted;
        for (const auto& [name, from] : expected) wanted.push_back(name);
        EXPECT_EQ(names, wanted) << folder;
        for (const auto& [name, from] : expected) {
            const std::string path = folder + "/" + name;
            if (!fs::exists(path)) continue;
            const std::string got = from == "=" ? ReadFile(path) : Gunzipped(path);
            const std::string& wanted = original[from == "=" ? name : from];
            EXPECT_TRUE(got == wanted) << name << " holds " << got.size() << " bytes (" << got.substr(0, 40)
                                       << "...), not the " << wanted.size() << " of " << from;
        }
    }

    // The row's dry run, then its run: the same lines, and the tree changed
    // by the run alone.
    void Check(const Row& row) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.what);
        fs::remove_all(source);
        fs::remove_all(target);
        fs::create_directory(source);
        fs::create_directory(target);
        original.clear();
        Make(source, row.source);
        Make(target, row.target);
        const FolderState sourceBefore = Snapshot(source);
        const FolderState targetBefore = Snapshot(target);
        const bool inPlace = std::find(row.options.begin(), row.options.end(), "{src}") != row.options.end();
        const std::string landing = inPlace ? source : target;
        const std::string lines = ReplaceAll(row.lines, "{tgt}", (inPlace ? source : target) + EndOfFolder());

        std::vector<std::string> dry = Arguments(row.options);
        dry.push_back("/Test");
        const ChildResult test = RunTool(dry);
        EXPECT_EQ(test.out, lines + Done(row.moved, landing, row.written, true));
        EXPECT_EQ(test.status, row.status) << test.err;
        EXPECT_EQ(Snapshot(source), sourceBefore);
        EXPECT_EQ(Snapshot(target), targetBefore);

        const ChildResult run = RunTool(Arguments(row.options));
        EXPECT_EQ(run.out, lines + Done(row.moved, landing, row.written, false));
        EXPECT_EQ(run.status, row.status) << run.err;
        ExpectTree(source, row.sourceAfter);
        ExpectTree(target, row.targetAfter);
    }

    TempFolder work;
    std::string source, target;
    std::map<std::string, std::string> original;
};

const std::string kA = LogText(300000, 1), kB = LogText(70000, 2), kC = LogText(1000, 3);

TEST_F(ToolCompress, EachWayAFileIsWrittenOrLeftAlone) {
    const std::string longest(252, 'n');  // with .gz, 255 bytes: the longest name
    const std::string tooLong(253, 'n');
    const Row rows[] = {
        {__LINE__,
         "a move: the newest stays, the others land as NAME.gz and go",
         {{"app.log", kC}, {"app.log.1", kA}, {"app.log.2", kB}},
         {},
         {"/Target", "{tgt}", "/Compress"},
         "TARGET -> [{tgt}]\nSKIP   -> " + kDay10 + " [app.log]\nMOVE   -> " + kDay9 +
             " [app.log.1] as [app.log.1.gz]\nMOVE   -> " + kDay8 + " [app.log.2] as [app.log.2.gz]\n",
         2,
         {"app.log.1.gz", "app.log.2.gz"},
         0,
         {{"app.log", "="}},
         {{"app.log.1.gz", "app.log.1"}, {"app.log.2.gz", "app.log.2"}}},
        {__LINE__,
         "a copy: the sources stay",
         {{"app.log", kC}, {"app.log.1", kA}},
         {},
         {"/Target", "{tgt}", "/JustCopy", "/Compress", "/Level", "9"},
         "TARGET -> [{tgt}]\nSKIP   -> " + kDay10 + " [app.log]\nMOVE   -> " + kDay9 +
             " [app.log.1] as [app.log.1.gz]\n",
         1,
         {"app.log.1.gz"},
         0,
         {{"app.log", "="}, {"app.log.1", "="}},
         {{"app.log.1.gz", "app.log.1"}}},
        {__LINE__,
         "in place, the source spelled another way: beside the source, which goes",
         {{"app.log", kC}, {"app.log.1", kA}, {"app.log.2", ""}},
         {},
         {"/Target", "{src}", "/Compress"},
         "TARGET -> [{tgt}]\nSKIP   -> " + kDay10 + " [app.log]\nMOVE   -> " + kDay9 +
             " [app.log.1] as [app.log.1.gz]\nMOVE   -> " + kDay8 + " [app.log.2] as [app.log.2.gz]\n",
         2,
         {"app.log.1.gz", "app.log.2.gz"},
         0,
         {{"app.log", "="}, {"app.log.1.gz", "app.log.1"}, {"app.log.2.gz", "app.log.2"}},
         {}},
        {__LINE__,
         "a gzip file goes to another folder as it is",
         {{"app.log", kC}, {"app.log.1.gz", kGzipMagic}},
         {},
         {"/Target", "{tgt}", "/Compress"},
         "TARGET -> [{tgt}]\nSKIP   -> " + kDay10 + " [app.log]\nMOVE   -> " + kDay9 +
             " [app.log.1.gz] as it is: already compressed\n",
         1,
         {},
         0,
         {{"app.log", "="}},
         {{"app.log.1.gz", "="}}},
        {__LINE__,
         "in place a gzip file stays, counted in no figure of DONE",
         {{"app.log", kC}, {"app.log.1.gz", kGzipMagic}, {"app.log.2", kB}},
         {},
         {"/Target", "{src}", "/Compress"},
         "TARGET -> [{tgt}]\nSKIP   -> " + kDay10 + " [app.log]\nSKIP   -> " + kDay9 +
             " [app.log.1.gz] already compressed\nMOVE   -> " + kDay8 + " [app.log.2] as [app.log.2.gz]\n",
         1,
         {"app.log.2.gz"},
         0,
         {{"app.log", "="}, {"app.log.1.gz", "="}, {"app.log.2.gz", "app.log.2"}},
         {}},
        {__LINE__,
         "a NAME.gz in the target is never replaced: the source stays",
         {{"app.log", kC}, {"app.log.1", kA}},
         {{"app.log.1.gz", "mine"}},
         {"/Target", "{tgt}", "/Compress"},
         "TARGET -> [{tgt}]\nSKIP   -> " + kDay10 + " [app.log]\nMOVE   -> " + kDay9 +
             " [app.log.1] as [app.log.1.gz]\nFAILED -> [app.log.1] a file of that name is already in the target "
             "folder\n",
         0,
         {},
         2,
         {{"app.log", "="}, {"app.log.1", "="}},
         {{"app.log.1.gz", "="}}},
        {__LINE__,
         "a name too long for .gz is refused; the longest that fits is written",
         {{"app.log", kC}, {tooLong, kB}, {longest, kB}},
         {},
         {"/Target", "{tgt}", "/Compress"},
         "TARGET -> [{tgt}]\nSKIP   -> " + kDay10 + " [app.log]\nMOVE   -> " + kDay9 + " [" + tooLong + "]\n" +
             "FAILED -> [" + tooLong +
             "] its name with .gz would be longer than a file name may be; the file is left "
             "alone\nMOVE   -> " +
             kDay8 + " [" + longest + "] as [" + longest + ".gz]\n",
         1,
         {longest + ".gz"},
         2,
         {{"app.log", "="}, {tooLong, "="}},
         {{longest + ".gz", longest}}},
    };
    for (const Row& row : rows) {
        // Windows: a name this long makes every path too long for the actions.
        if (BuiltForWindows() && row.source.back().first.size() > 200) continue;
        Check(row);
    }
}

// Any thread count writes the same bytes; each level writes its own, and
// gzip reads each back.
TEST_F(ToolCompress, EveryThreadCountWritesTheSameBytesAndEachLevelItsOwn) {
    const std::string text = LogText(3 << 20, 7);
    Make(source, {{"new.log", "x"}, {"app.log", text}});
    const auto written = [this](const std::vector<std::string>& options) {
        fs::remove(target + "/app.log.gz");
        std::vector<std::string> arguments{"/Source", source, "/Target", target, "/JustCopy", "/Compress"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ChildResult run = RunTool(arguments);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        return ReadFile(target + "/app.log.gz");
    };
    const std::string one = written({"/Threads", "1"});
    EXPECT_TRUE(Gunzipped(target + "/app.log.gz") == text);
    EXPECT_TRUE(written({"/Threads", "7"}) == one);
    EXPECT_TRUE(written({}) == one);
    EXPECT_TRUE(written({"/Level", "6", "/Threads", "256"}) == one);
    const std::string fastest = written({"/Level", "1"});
    EXPECT_TRUE(Gunzipped(target + "/app.log.gz") == text);
    const std::string smallest = written({"/Level", "9", "/Threads", "3"});
    EXPECT_TRUE(Gunzipped(target + "/app.log.gz") == text);
    EXPECT_NE(fastest, one);
    EXPECT_LT(smallest.size(), fastest.size());
    EXPECT_EQ(static_cast<unsigned char>(fastest[8]), 4);  // XFL of the fastest level
    EXPECT_EQ(static_cast<unsigned char>(smallest[8]), 2);
}

// What cannot be carried out stops before anything is listed.
TEST_F(ToolCompress, RefusedBeforeAnythingIsListed) {
    Make(source, {{"new.log", "x"}, {"app.log", kB}});
    const FolderState before = Snapshot(source);
    struct Case {
        int line;
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {__LINE__,
         {"/Delete", "/Compress"},
         "/COMPRESS cannot be given with /DELETE: a file that is deleted is written nowhere\n"},
        {__LINE__, {"/Target", target, "/Compress", "/Level", "0"}, "Level value [0] is not a number from 1 to 9\n"},
        {__LINE__, {"/Target", target, "/Compress", "/Level", "10"}, "Level value [10] is not a number from 1 to 9\n"},
        {__LINE__,
         {"/Target", target, "/Level", "9"},
         "/LEVEL needs /COMPRESS: it says how hard the files written are compressed\n"},
        {__LINE__,
         {"/Target", target, "/Threads", "2"},
         "/THREADS needs /COMPRESS: only compression runs on more than one thread\n"},
        {__LINE__,
         {"/Target", target, "/Compress", "/Threads", "0"},
         "Threads value [0] is not a number from 1 to 256\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        std::vector<std::string> arguments{"/Source", source};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ExpectToolFatal(RunTool(arguments), c.message, "winmain");
        EXPECT_EQ(Snapshot(source), before);
        EXPECT_TRUE(fs::is_empty(target));
    }
}

// A file of 4 GiB and more: the trailer holds its length modulo 2^32, and
// gzip reads it back whole. Sparse, so that it costs no room.
TEST_F(ToolCompress, SparseFileOf4GiBAnd10Bytes) {
    const std::string path = source + "/big.log";
    Make(source, {{"new.log", "x"}, {"big.log", ""}});
    constexpr uintmax_t kSize = (uintmax_t{1} << 32) + 10;
    std::error_code error;
    fs::resize_file(path, kSize - 10, error);
    if (error) GTEST_SKIP() << "the file system takes no file of 4 GiB: " << error.message();
    FILE* out = std::fopen(path.c_str(), "ab");
    std::fwrite("0123456789", 1, 10, out);
    std::fclose(out);
    SetLocalWriteTime(path, 2024, 1, 9, 0, 0);
    const ChildResult run = RunTool({"/Source", source, "/Target", target, "/Compress"});
    EXPECT_EQ(run.out, "TARGET -> [" + target + EndOfFolder() + "]\nSKIP   -> " + kDay10 + " [new.log]\nMOVE   -> " +
                           kDay9 + " [big.log] as [big.log.gz]\nDONE   -> 1 moved, 4.0G compressed to " +
                           SizeText(fs::file_size(target + "/big.log.gz")) + "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(path));
    const std::string gz = ReadFile(target + "/big.log.gz");
    ASSERT_GT(gz.size(), 8u);
    EXPECT_EQ(gz.substr(gz.size() - 4), std::string("\x0a\x00\x00\x00", 4));  // 2^32 + 10 modulo 2^32
    const std::string check = "gzip -t \"$0\" && gzip -dc \"$0\" | cmp -s - \"$1\"";
    const std::string again = target + "/expected";
    fs::resize_file(again, 0, error);  // made below
    FILE* expected = std::fopen(again.c_str(), "wb");
    std::fclose(expected);
    fs::resize_file(again, kSize - 10);
    expected = std::fopen(again.c_str(), "ab");
    std::fwrite("0123456789", 1, 10, expected);
    std::fclose(expected);
    EXPECT_EQ(RunLinuxShell(check, {target + "/big.log.gz", again}).status, 0);
}

// The nightly example, as cron's /bin/sh runs it on a real folder, four
// nights in a row: the two newest logs stay, the older ones are compressed
// in place, and a .gz goes once it is 30 days old; nothing is printed.
TEST_F(ToolCompress, NightlyExampleCompressesInPlaceAndDeletesTheOld) {
    if (BuiltForWindows()) GTEST_SKIP() << "the nightly example is a cron job of Linux";
    std::string entry;
    for (const std::string& line : Lines(ReadFile(ROTALINE_COMPRESS_EXAMPLE))) {
        if (line.rfind("5 0 * * * root ", 0) == 0) entry = line.substr(15);
    }
    ASSERT_FALSE(entry.empty()) << "no job line in " << ROTALINE_COMPRESS_EXAMPLE;
    const std::string command = ReplaceAll(ReplaceAll(entry, "/usr/bin/rotaline", ToolPath()), "/var/log/app", source);
    // A log of 40 days ago and its .gz of the night before, then a log a night.
    Make(source, {{"app-20240101.log.gz", kGzipMagic}});
    SetUniversalWriteTime(source + "/app-20240101.log.gz", 1704067200);
    const long long now = static_cast<long long>(std::time(nullptr));
    for (int night = 0; night < 4; ++night) {
        const std::string name = "app-2099010" + std::to_string(night) + ".log";
        Make(source, {{name, LogText(5000, static_cast<uint32_t>(night))}});
        SetUniversalWriteTime(source + "/" + name, now - 3600 * (4 - night));
        const ChildResult run = RunProgram({"/bin/sh", "-c", command});
        EXPECT_EQ(run.out, "") << "night " << night;
        EXPECT_EQ(run.status, 0) << "night " << night;
    }
    ExpectTree(source, {{"app-20990100.log.gz", "app-20990100.log"},
                        {"app-20990101.log.gz", "app-20990101.log"},
                        {"app-20990102.log", "="},
                        {"app-20990103.log", "="}});
}

// A plan holds /COMPRESS and /LEVEL (a plan of version 2), and its apply
// writes what the dry run said, a gzip file left alone in place included;
// /THREADS goes with the apply.
TEST_F(ToolCompress, APlanCarriesCompressionToItsApply) {
    Make(source, {{"app.log", kC}, {"app.log.1", kA}, {"app.log.2.gz", kGzipMagic}});
    const std::string plan = work.PathOf("compress.plan");
    const ChildResult dry =
        RunTool({"/Source", source, "/Target", source, "/Compress", "/Level", "9", "/Test", "/Plan", plan});
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    const std::string planText = ReadFile(plan);
    EXPECT_EQ(planText.rfind("rotaline-plan\t2\n", 0), 0u);
    EXPECT_NE(planText.find("\noption\t/COMPRESS\n"), std::string::npos);
    EXPECT_NE(planText.find("\noption\t/LEVEL\t9\n"), std::string::npos);
    const std::string lines = "SKIP   -> " + kDay10 + " [app.log]\nMOVE   -> " + kDay9 +
                              " [app.log.1] as [app.log.1.gz]\nSKIP   -> " + kDay8 +
                              " [app.log.2.gz] already compressed\n";
    EXPECT_EQ(dry.out,
              "TARGET -> [" + source + EndOfFolder() + "]\n" + lines + "DONE   -> 1 moved, 293K to compress\n");
    const ChildResult apply = RunTool({"/Apply", plan, "/Threads", "2"});
    EXPECT_EQ(apply.status, 0) << apply.out << apply.err;
    EXPECT_EQ(apply.out, PlanHeading(plan, planText, source) + "TARGET -> [" + source + EndOfFolder() + "]\n" + lines +
                             "DONE   -> 1 moved, 293K compressed to " +
                             SizeText(fs::file_size(source + "/app.log.1.gz")) + "\n");
    ExpectTree(source, {{"app.log", "="}, {"app.log.1.gz", "app.log.1"}, {"app.log.2.gz", "="}});
    EXPECT_EQ(static_cast<unsigned char>(ReadFile(source + "/app.log.1.gz")[8]), 2);  // written at level 9
}

}  // namespace
