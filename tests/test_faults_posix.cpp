// Faults during the real program's actions on POSIX: a run killed at any
// moment, a target that fills up, files that change between the listing and
// their action, folders without permission. In every case no file is lost,
// duplicated or left half-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "foreign_posix.h"
#include "held_posix.h"
#include "privilege.h"
#include "rotaline/actions.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

std::string Pattern(std::size_t size, char seed) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(seed + i % 251);
    return content;
}

// The entries of a folder other than the temporary files a killed copy leaves.
FolderState Whole(const std::string& folder) {
    FolderState state = Snapshot(folder);
    std::erase_if(state, [](const auto& entry) { return entry.first.rfind(".rotaline-", 0) == 0; });
    return state;
}

// How long a copy of content takes from start to end.
std::chrono::microseconds TimedRun(TempFolder& source, const std::string& target, const std::string& content) {
    source.MakeFile("big.log", content);
    const auto start = std::chrono::steady_clock::now();
    RunTool({"/Source", source.Path(), "/Target", target, "/Count", "0", "/JustCopy"});
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// A run killed at random moments, 200 times: after each kill the moved file
// exists whole in the source or in the target (and only there once the
// source is gone), and a file being replaced by a copy is either the old one
// or the new one.
TEST(Faults, KilledAtAnyMomentLosesNothing) {
    ForeignFolder target;
    if (target.Path().empty()) GTEST_SKIP() << kNoForeignFolder;
    TempFolder source;
    const std::string moving = Pattern(4 << 20, 'm');
    const std::string copied = Pattern(4 << 20, 'c');
    const std::string old = Pattern(1 << 20, 'o');
    std::mt19937 random(20261222);
    int killedInsideACopy = 0;
    const std::chrono::microseconds wholeRun = TimedRun(source, target.Path(), copied);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const bool copying = round % 2 == 1;
        fs::remove_all(target.Path());
        fs::create_directory(target.Path());
        for (const auto& entry : fs::directory_iterator(source.Path())) fs::remove(entry.path());
        source.MakeFile("big.log", copying ? copied : moving);
        if (copying) std::ofstream(target.Path() + "/big.log", std::ios::binary) << old;

        const int null = open("/dev/null", O_WRONLY);
        std::vector<std::string> arguments = {"/Source", source.Path(), "/Target", target.Path(), "/Count", "0"};
        if (copying) arguments.push_back("/JustCopy");
        const pid_t child = StartTool(arguments, null);
        close(null);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (wholeRun.count() + 1)));
        if (HoldsFileIn(child, target.Path())) ++killedInsideACopy;
        kill(child, SIGKILL);
        WaitFor(child);

        const bool inSource = fs::exists(source.PathOf("big.log"));
        const bool inTarget = fs::exists(target.Path() + "/big.log");
        if (copying) {
            ASSERT_EQ(ReadFile(source.PathOf("big.log")), copied);
            const std::string now = ReadFile(target.Path() + "/big.log");
            ASSERT_TRUE(now == old || now == copied) << "a replaced file of " << now.size() << " bytes";
        } else {
            ASSERT_TRUE(inSource || inTarget);
            if (inSource) {
                ASSERT_EQ(ReadFile(source.PathOf("big.log")), moving);
            }
            if (inTarget) {
                ASSERT_EQ(ReadFile(target.Path() + "/big.log"), moving);
            }
        }
        ASSERT_LE(Whole(target.Path()).size(), 1u);
    }
    // The kills are spread over a whole run, so some land inside a copy.
    EXPECT_GT(killedInsideACopy, 0);
}

// A log writer that opens, appends one line and closes, again and again,
// while rotaline moves its log to another file system run after run: every
// line is found once, in one of the moved copies or in the source folder
// (the log, or the name a log was left under when a new one took its name).
TEST(Faults, AWriterThatOpensAppendsAndClosesLosesNoLine) {
    ForeignFolder target;
    if (target.Path().empty()) GTEST_SKIP() << kNoForeignFolder;
    TempFolder source;
    if (!GrantsLeases(source.Path())) GTEST_SKIP() << "the temporary folder's file system grants no write leases";
    const std::string log = source.PathOf("app.log");
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    static constexpr int kPauses[] = {0, 20, 100, 1000};
    std::thread writer([&] {
        for (int line = 0; !stop; ++line) {
            const int file = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            const std::string text = std::to_string(line) + "\n";
            const bool whole = file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            close(file);
            if (!whole) break;
            written = line + 1;
            // Pauses of several lengths, so that some copies are made between
            // two lines and some are written to while they are made.
            std::this_thread::sleep_for(std::chrono::microseconds(kPauses[line / 64 % std::size(kPauses)]));
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int runs = 0;
    std::vector<std::string> failures;
    while (std::chrono::steady_clock::now() < end || runs < 10) {
        const ChildResult run = RunTool({"/Source", source.Path(), "/Target", target.Path(), "/Count", "0"});
        if (run.status != 0 && run.status != 2) failures.push_back(run.out + run.err);
        // What arrived is set aside, so that the next run finds the name free.
        for (const auto& entry : fs::directory_iterator(target.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("run-", 0) != 0)
                fs::rename(entry.path(), target.Path() + "/run-" + std::to_string(runs) + "-" + name);
        }
        ++runs;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    std::vector<int> seen(static_cast<std::size_t>(written.load()), 0);
    for (const std::string& folder : {source.Path(), target.Path()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::istringstream lines(ReadFile(entry.path().string()));
            for (int line; lines >> line;) {
                if (line >= 0 && line < written) ++seen[static_cast<std::size_t>(line)];
            }
        }
    }
    int lost = 0, twice = 0;
    for (const int count : seen) {
        lost += count == 0 ? 1 : 0;
        twice += count > 1 ? 1 : 0;
    }
    EXPECT_EQ(lost, 0) << "of " << written << " lines in " << runs << " runs";
    EXPECT_EQ(twice, 0) << "of " << written << " lines in " << runs << " runs";
}

std::string Line(const std::string& label, const std::string& name) {
    return label + " -> 12/25/2024 09:0" + name.substr(0, 1) + " [" + name + "]\n";
}

// A copy or move that does not fit fails with the system's reason; the
// source stays whole and nothing of it is left in the target.
TEST(Faults, TargetThatFillsUp) {
    SmallFileSystem disk(1 << 20);
    if (disk.Path().empty()) GTEST_SKIP() << disk.SkipReason();
    const std::string full = std::strerror(ENOSPC);
    for (const char* option : {"/JustCopy", "/MoveOld"}) {
        SCOPED_TRACE(option);
        TempFolder source;
        SetLocalWriteTime(source.MakeFile("1big.log", Pattern(3 << 20, 'b')), 2024, 12, 25, 9, 1);
        SetLocalWriteTime(source.MakeFile("2small.log", "fits"), 2024, 12, 25, 9, 2);
        const FolderState before = Snapshot(source.Path());
        const ChildResult run = RunTool({"/Source", source.Path(), "/Target", disk.Path(), "/Count", "0", option});
        EXPECT_EQ(run.out, "TARGET -> [" + disk.Path() + "/]\n" + Line("MOVE  ", "2small.log") +
                               Line("MOVE  ", "1big.log") + "FAILED -> [1big.log] " + full + "\nDONE   -> 1 moved\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(Snapshot(disk.Path()), FolderState({{"2small.log", before.at("2small.log")}}));
        FolderState left = before;
        if (std::string(option) == "/MoveOld") left.erase("2small.log");
        EXPECT_EQ(Snapshot(source.Path()), left);
        fs::remove(disk.Path() + "/2small.log");
    }
}

TEST(Faults, FilesThatChangeAfterTheListing) {
    TempFolder source, target;
    for (const char* name : {"1a.log", "2b.log", "3c.log", "4d.log"}) {
        SetLocalWriteTime(source.MakeFile(name, name), 2024, 12, 25, 9, name[0] - '0');
    }
    const std::string gone = std::strerror(ENOENT);
    const std::string output =
        RunChangedAfterListing({"/Source", source.Path(), "/Target", target.Path(), "/Count", "0"}, [&] {
            fs::remove(source.PathOf("2b.log"));
            fs::rename(source.PathOf("3c.log"), source.PathOf("3c-renamed.log"));
            source.MakeFile("5new.log", "new");
        });
    EXPECT_EQ(output, "TARGET -> [" + target.Path() + "/]\n" + Line("MOVE  ", "4d.log") + Line("MOVE  ", "3c.log") +
                          "FAILED -> [3c.log] " + gone + "\n" + Line("MOVE  ", "2b.log") + "FAILED -> [2b.log] " +
                          gone + "\n" + Line("MOVE  ", "1a.log") + "DONE   -> 2 moved\n");
    const FolderState left = Snapshot(source.Path());
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(ReadFile(source.PathOf("3c-renamed.log")), "3c.log");
    EXPECT_EQ(ReadFile(source.PathOf("5new.log")), "new");
    const FolderState arrived = Snapshot(target.Path());
    EXPECT_EQ(arrived.size(), 2u);
    EXPECT_EQ(ReadFile(target.PathOf("1a.log")), "1a.log");
    EXPECT_EQ(ReadFile(target.PathOf("4d.log")), "4d.log");
}

// A source folder the user may not read is reported as one that cannot be
// listed; nothing is touched. The folder is closed to its owner as well:
// under a normal user the program runs as the folder's owner.
TEST(Faults, SourceWithoutPermission) {
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    TempFolder source, target;
    source.MakeFile("a.log", "a");
    fs::permissions(source.Path(), fs::perms::none);
    fs::permissions(target.Path(), fs::perms::all);
    const ChildResult run =
        RunProgramUnprivileged({ToolPath(), "/Source", source.Path(), "/Target", target.Path(), "/Count", "0"});
    fs::permissions(source.Path(), fs::perms::owner_all);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "Error opening directory '" + source.Path() + "/'\n");
    EXPECT_EQ(ReadFile(source.PathOf("a.log")), "a");
    EXPECT_EQ(Snapshot(target.Path()), FolderState{});
}

// A program under a folder the unprivileged user may not search (a build
// under /root or a private home) still runs as that user.
TEST(Faults, ProgramUnderAClosedFolderRunsUnprivileged) {
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    TempFolder closed;
    const std::string program = closed.PathOf(ROTALINE_TOOL_FILE_NAME);
    fs::copy_file(ToolPath(), program);
    fs::permissions(closed.Path(), fs::perms::owner_all);
    const ChildResult run = RunProgramUnprivileged({program});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, RunTool({}).out);
}

}  // namespace
