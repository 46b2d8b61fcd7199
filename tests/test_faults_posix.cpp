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
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "fatal.h"
#include "files.h"
#include "foreign_posix.h"
#include "held_posix.h"
#include "privilege.h"
#include "quarnel/os/os_posix_calls.h"
#include "quarnel/strings.h"
#include "rotaline/actions.h"
#include "rotaline/scan.h"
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

// The names of a folder that are the tool's own: a stopped run's private names.
std::vector<std::string> PrivateNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : Snapshot(folder)) {
        OsPrivateName parsed;
        if (OsPrivateNameParse(kActionPrivatePrefix, entry.first.c_str(), &parsed) != kOsNotPrivate) {
            names.push_back(entry.first);
        }
    }
    return names;
}

// Takes file in folder out of reach as a delete of a run that has ended
// leaves it: under its private name, which is returned.
std::string LeaveAsAStoppedDelete(const TempFolder& folder, const std::string& file) {
    struct stat listed = {};
    EXPECT_EQ(lstat(folder.PathOf(file).c_str(), &listed), 0);
    const OsPrivateName fields = {kOsPrivateDelete, EndedProcessId(), 0, listed.st_ino, 0, file.c_str()};
    char name[256];
    int32_t withName = 0;
    OsPrivateNameFormat(kActionPrivatePrefix, &fields, name, sizeof name, &withName);
    fs::rename(folder.PathOf(file), folder.PathOf(name));
    return name;
}

// The run after a killed one, which keeps every file (/COUNT 9) and so only
// puts right what the killed one left, whatever its other options: its dry
// run first, which must print what it then does.
ChildResult RecoveringRun(const std::string& source, const std::string& target, bool matching) {
    std::vector<std::string> arguments = {"/Source", source, "/Target", target, "/Count", "9"};
    if (matching) arguments.insert(arguments.end(), {"/Match", "nothing-*"});
    std::vector<std::string> dry = arguments;
    dry.push_back("/Test");
    const FolderState sourceBefore = Snapshot(source), targetBefore = Snapshot(target);
    const ChildResult said = RunTool(dry);
    EXPECT_EQ(Snapshot(source), sourceBefore) << "the dry run changes nothing";
    EXPECT_EQ(Snapshot(target), targetBefore) << "the dry run changes nothing";
    const ChildResult done = RunTool(arguments);
    EXPECT_EQ(said.out, done.out) << "the dry run says what the run does";
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    return done;
}

// A run killed at random moments, 200 times: after each kill the next run
// puts right what it left, and then the moved file exists whole in the
// source or in the target (and only there once the source is gone), and a
// file being replaced by a copy is either the old one or the new one.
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
        RecoveringRun(source.Path(), target.Path(), round % 4 < 2);
        ASSERT_EQ(PrivateNamesIn(source.Path()), std::vector<std::string>{});

        const bool inSource = fs::exists(source.PathOf("big.log"));
        const bool inTarget = fs::exists(target.Path() + "/big.log");
        if (copying) {
            ASSERT_EQ(ReadFile(source.PathOf("big.log")), copied);
            const std::string now = ReadFile(target.Path() + "/big.log");
            ASSERT_TRUE(now == old || now == copied) << "a replaced file of " << now.size() << " bytes";
        } else {
            ASSERT_NE(inSource, inTarget) << "in one folder only";
            ASSERT_EQ(ReadFile((inSource ? source.PathOf("") : target.Path() + "/") + "big.log"), moving);
            ASSERT_EQ(Snapshot(source.Path()).size(), inSource ? 1u : 0u);
        }
        ASSERT_LE(Whole(target.Path()).size(), 1u);
    }
    // The kills are spread over a whole run, so some land inside a copy.
    EXPECT_GT(killedInsideACopy, 0);
}

// --- A run killed at each step of an action ---------------------------------------------

// The file system of a run killed at a step: every call that changes
// something counts as a step, and the one at killAt is made and then the run
// is killed, as SIGKILL, a crash or a power failure stops it there. Its
// folders are on two file systems (across), which have no RENAME_NOREPLACE
// (noReplaceRefused) and no unnamed files (named).
struct Stepping {
    int killAt = 0;
    int steps = 0;
    bool across = false;
    bool noReplaceRefused = false;
    bool named = false;
} stepping;

const OsPosixCalls& System() { return OsPosixSystemCalls(); }

int Refuse(int error) {
    errno = error;
    return -1;
}

template <class Result>
Result Step(Result result) {
    if (result >= 0 && ++stepping.steps == stepping.killAt) raise(SIGKILL);
    return result;
}

bool Apart(int one, int other) {
    struct stat first, second;
    return fstat(one, &first) == 0 && fstat(other, &second) == 0 && first.st_ino != second.st_ino;
}

int SteppedRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    if (stepping.across && Apart(fromFolder, toFolder)) return Refuse(EXDEV);
    if (stepping.noReplaceRefused) return Refuse(EINVAL);
    return Step(System().renameat2(fromFolder, from, toFolder, to, flags));
}

int SteppedRenameat(int fromFolder, const char* from, int toFolder, const char* to) {
    if (stepping.across && Apart(fromFolder, toFolder)) return Refuse(EXDEV);
    return Step(System().renameat(fromFolder, from, toFolder, to));
}

int SteppedOpenat(int folder, const char* name, int flags, mode_t mode) {
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (unnamed && stepping.named) return Refuse(EOPNOTSUPP);
    const int file = System().openat(folder, name, flags, mode);
    return unnamed || (flags & O_CREAT) != 0 ? Step(file) : file;
}

int SteppedLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return Step(System().linkat(fromFolder, from, toFolder, to, flags));
}

int SteppedUnlinkat(int folder, const char* name, int flags) { return Step(System().unlinkat(folder, name, flags)); }

int SteppedSymlinkat(const char* pointsTo, int folder, const char* name) {
    return Step(System().symlinkat(pointsTo, folder, name));
}

ssize_t SteppedWrite(int file, const void* bytes, size_t count) { return Step(System().write(file, bytes, count)); }

// source target mode killAt: the scan's actions on every file of source.
CHILD_SCENARIO(KilledAtAStep) {
    const std::vector<std::string>& arguments = ChildArguments();
    const std::string mode = arguments.at(2);
    stepping.killAt = std::stoi(arguments.at(3));
    stepping.across = mode.find("across") != std::string::npos;
    stepping.noReplaceRefused = mode.find("without RENAME_NOREPLACE") != std::string::npos;
    stepping.named = mode.find("named") != std::string::npos;
    StartTestChannelAndMemory();
    RunSettings settings = EveryFileSettings(arguments[0], arguments[1]);
    settings.Delete = mode == "delete" ? 1 : 0;
    settings.Compress = mode.find("compressing") != std::string::npos ? 1 : 0;
    const OsPosixCalls calls{.openat = SteppedOpenat,
                             .renameat2 = SteppedRenameat2,
                             .renameat = SteppedRenameat,
                             .linkat = SteppedLinkat,
                             .unlinkat = SteppedUnlinkat,
                             .symlinkat = SteppedSymlinkat,
                             .write = SteppedWrite};
    OsPosixCallsReplace(&calls);
    FolderScan(&settings);
    OsPosixCallsReplace(nullptr);
    std::fprintf(stderr, "steps %d\n", stepping.steps);
}

// What a folder holds, by content (a link's by what it points to; a .gz's
// as gzip gives it back), whatever the names.
std::multiset<std::string> ContentsOf(const std::string& folder) {
    std::multiset<std::string> contents;
    for (const auto& [name, entry] : Snapshot(folder)) {
        const bool gz = name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
        contents.insert(gz ? RunProgram({"/bin/sh", "-c", "gzip -dc \"$0\"", folder + "/" + name}).out : entry.content);
    }
    return contents;
}

// A run killed after each step of each action in turn, until one is not
// killed: the next run, with and without a /MATCH that selects nothing,
// puts every file right, so that each file's content is there exactly once
// (a deleted file's not at all), and no private name is left in either
// folder.
TEST(Faults, ARunKilledAtEachStepIsPutRightByTheNext) {
    const char* const modes[] = {
        "delete",
        "move within one file system",
        "move within one file system without RENAME_NOREPLACE",
        "move across file systems",
        "move across file systems, named copies, without RENAME_NOREPLACE",
        "move of a link across file systems",
        "compressing move",
        "compressing move, named copies, without RENAME_NOREPLACE",
        "compressing move in place",
    };
    for (const char* mode : modes) {
        const bool deleting = std::string(mode) == "delete";
        int killAt = 1;
        for (;; ++killAt) {
            SCOPED_TRACE(testing::Message() << mode << ", killed after step " << killAt);
            TempFolder source, other;
            const TempFolder& target = std::string(mode).find("in place") != std::string::npos ? source : other;
            SetLocalWriteTime(source.MakeFile("1a.log", "one"), 2024, 12, 25, 9, 1);
            if (std::string(mode).find("link") != std::string::npos) {
                fs::remove(source.PathOf("1a.log"));
                fs::create_symlink("one", source.PathOf("1a.log"));
            }
            SetLocalWriteTime(source.MakeFile("2b.log", "two"), 2024, 12, 25, 9, 2);
            const ChildResult killed =
                RunChild("KilledAtAStep", {source.Path(), target.Path(), mode, std::to_string(killAt)});
            if (killed.status != 128 + SIGKILL) {
                EXPECT_EQ(killed.status, 0) << killed.out << killed.err;
                EXPECT_EQ(killed.err, "steps " + std::to_string(killAt - 1) + "\n");
                break;
            }
            const ChildResult next = RecoveringRun(source.Path(), target.Path(), killAt % 2 == 0);
            EXPECT_EQ(PrivateNamesIn(source.Path()), std::vector<std::string>{}) << next.out;
            EXPECT_EQ(PrivateNamesIn(target.Path()), std::vector<std::string>{}) << next.out;
            std::multiset<std::string> all = ContentsOf(source.Path());
            if (&target != &source) all.merge(ContentsOf(target.Path()));
            if (deleting) {
                EXPECT_LE(all.count("one"), 1u) << next.out;
                EXPECT_LE(all.count("two"), 1u) << next.out;
                EXPECT_EQ(all.size(), all.count("one") + all.count("two")) << next.out;
            } else {
                EXPECT_EQ(all, (std::multiset<std::string>{"one", "two"})) << next.out;
            }
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_GT(killAt, 2) << mode;  // at least one step of each file
    }
}

// An apply puts right what a stopped run left before it checks the plan's
// files against the listing: a file that a stopped delete left under its
// private name is back where the plan expects it, as it was planned, and is
// acted on; a dry apply says so and changes nothing.
TEST(Faults, AnApplyPutsRightWhatAStoppedRunLeftFirst) {
    TempFolder source, place;
    for (const char* name : {"1a.log", "2b.log"}) {
        SetLocalWriteTime(source.MakeFile(name, name), 2024, 12, 25, 9, name[0] - '0');
    }
    const std::string plan = place.PathOf("delete.plan");
    ASSERT_EQ(RunTool({"/Source", source.Path(), "/Count", "0", "/Delete", "/Test", "/Plan", plan}).status, 0);
    const std::string name = LeaveAsAStoppedDelete(source, "1a.log");
    // What was put right comes first, then the apply's heading, where a run's
    // TARGET line comes.
    const std::string lines =
        "UNDONE -> [1a.log] the delete that a stopped run began is undone: the file is back "
        "under its name\n" +
        PlanHeading(plan, ReadFile(plan), source.Path()) +
        "TARGET -> []\nDELETE -> 12/25/2024 09:02 [2b.log]\nDELETE -> "
        "12/25/2024 09:01 [1a.log]\nDONE   -> 2 moved\n";
    const ChildResult dry = RunTool({"/Apply", plan, "/Test"});
    EXPECT_EQ(dry.out, lines);
    EXPECT_TRUE(fs::exists(source.PathOf(name)));
    const ChildResult run = RunTool({"/Apply", plan});
    EXPECT_EQ(run.out, lines);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Snapshot(source.Path()), FolderState{});

    // The folders are checked first: a plan whose source or target folder
    // has been replaced since stops the apply, and nothing is put right in the
    // folder under the source's name.
    TempFolder target;
    SetLocalWriteTime(source.MakeFile("1a.log", "1a.log"), 2024, 12, 25, 9, 1);
    const std::string movePlan = place.PathOf("move.plan");
    ASSERT_EQ(
        RunTool({"/Source", source.Path(), "/Target", target.Path(), "/Count", "0", "/Test", "/Plan", movePlan}).status,
        0);
    for (const bool sourceReplaced : {true, false}) {
        const std::string replaced = sourceReplaced ? source.Path() : target.Path();
        SCOPED_TRACE(replaced);
        fs::rename(replaced, replaced + "-planned");
        fs::create_directory(replaced);
        if (sourceReplaced) {
            source.MakeFile(name, "1a.log");
        } else {
            fs::rename(source.PathOf("1a.log"), source.PathOf(name));
        }
        const FolderState left = Snapshot(source.Path());
        ExpectToolFatal(RunTool({"/Apply", movePlan}),
                        std::string(sourceReplaced ? "Source" : "Target") + " folder [" + replaced +
                            "/] is not the one planned: it is gone, or another folder has its name\n",
                        "apply");
        EXPECT_EQ(Snapshot(source.Path()), left);
        fs::remove_all(replaced);
        fs::rename(replaced + "-planned", replaced);
    }

    // A name that cannot be put right (the record that holds its file's name
    // is gone) is a FAILED line: the apply carries out its plan all the same
    // and ends with exit status 2, the name left for a later run.
    TempFolder other;
    SetLocalWriteTime(other.MakeFile("1a.log", "1a.log"), 2024, 12, 25, 9, 1);
    const std::string otherPlan = place.PathOf("other.plan");
    ASSERT_EQ(RunTool({"/Source", other.Path(), "/Count", "0", "/Delete", "/Test", "/Plan", otherPlan}).status, 0);
    const OsPrivateName fields = {kOsPrivateDelete, EndedProcessId(), 0, 1, 0, nullptr};
    char nameless[64];
    int32_t withName = 0;
    OsPrivateNameFormat(kActionPrivatePrefix, &fields, nameless, sizeof nameless, &withName);
    other.MakeFile(nameless, "lost");
    const ChildResult failed = RunTool({"/Apply", otherPlan});
    EXPECT_EQ(failed.out, "FAILED -> [" + std::string(nameless) +
                              "] the record of its run, which holds its name, is gone; it is left for a later run\n" +
                              PlanHeading(otherPlan, ReadFile(otherPlan), other.Path()) +
                              "TARGET -> []\nDELETE -> 12/25/2024 09:01 [1a.log]\nDONE   -> 1 moved\n");
    EXPECT_EQ(failed.status, 2) << failed.err;
    EXPECT_EQ(Snapshot(other.Path()).size(), 1u);
    EXPECT_EQ(ReadFile(other.PathOf(nameless)), "lost");
}

// source victim process: as the user it runs as, what a stopped move of
// x.log into victim would have left in source, its record naming victim.
CHILD_SCENARIO(PlantsARunRecord) {
    const std::vector<std::string>& arguments = ChildArguments();
    const std::string source = arguments.at(0);
    const std::string victim = arguments.at(1);
    const auto process = static_cast<uint32_t>(std::stoul(arguments.at(2)));
    const std::string file = source + "/x.log";
    std::ofstream(file, std::ios::binary) << "planted";
    SetLocalWriteTime(file, 2024, 12, 25, 9, 0);
    struct stat planted, target;
    if (stat(file.c_str(), &planted) != 0 || stat(victim.c_str(), &target) != 0) std::_Exit(3);
    char name[NAME_MAX + 1];
    int32_t withName = 0;
    const OsPrivateName move = {kOsPrivateMove, process, 0, planted.st_ino, 1, "x.log"};
    OsPrivateNameFormat(kActionPrivatePrefix, &move, name, sizeof name, &withName);
    if (rename(file.c_str(), (source + "/" + name).c_str()) != 0) std::_Exit(4);
    const OsPrivateName record = {kOsPrivateRunRecord, process, 0, 0, 0, nullptr};
    OsPrivateNameFormat(kActionPrivatePrefix, &record, name, sizeof name, &withName);
    std::ofstream(source + "/" + name, std::ios::binary)
        << "target " << target.st_dev << " " << target.st_ino << " " << victim.size() << " " << victim << "\n";
    std::_Exit(0);
}

// A user who may write in a folder that root rotates can plant a record of a
// stopped run there, naming a folder of root's. Only a record of the user's
// own or root's, which no one else may write, is trusted: root's run then
// removes nothing that a planted record names there (an empty name of mode
// 0000, a copy in the making), finishes no move into it, and leaves the
// record alone with one notice; the planted file goes back under its name.
// A record of the user's own is acted on in full.
TEST(Faults, ARecordAnotherUserCouldHaveWrittenIsNotActedOn) {
    struct Row {
        int line;
        bool byNobody;
        fs::perms mode;
        std::string distrust;  // empty: trusted
    };
    const Row rows[] = {
        {__LINE__, true, fs::perms(0644), "it belongs to user 65534"},
        {__LINE__, false, fs::perms(0666), "every user may write to it"},
        {__LINE__, false, fs::perms(0620), "group " + std::to_string(getegid()) + " may write to it"},
        {__LINE__, false, fs::perms(0644), ""},
    };
    const uint32_t process = EndedProcessId();
    const OsPrivateName recordFields = {kOsPrivateRunRecord, process, 0, 0, 0, nullptr};
    char record[64];
    int32_t withName = 0;
    OsPrivateNameFormat(kActionPrivatePrefix, &recordFields, record, sizeof record, &withName);
    const std::string temporary = ".rotaline-" + std::to_string(process) + "-0.tmp";
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line);
        // The planting user must be another than the one who runs the tool.
        const std::string skip =
            geteuid() != 0 ? "it needs root, for another user to plant the record" : UnprivilegedSkipReason();
        if (row.byNobody && !skip.empty()) {
            std::printf("row of line %d skipped: %s\n", row.line, skip.c_str());
            continue;
        }
        TempFolder source, victim;
        fs::permissions(source.Path(), fs::perms::all);
        chmod(victim.MakeFile("x.log").c_str(), 0);  // as empty, and of mode 0000, as a reservation
        victim.MakeFile(temporary, "a copy of root's");
        const FolderState before = Snapshot(victim.Path());
        const std::vector<std::string> arguments = {source.Path(), victim.Path(), std::to_string(process)};
        const ChildResult planted = row.byNobody ? RunChildUnprivileged("PlantsARunRecord", arguments)
                                                 : RunChild("PlantsARunRecord", arguments);
        ASSERT_EQ(planted.status, 0) << planted.err;
        fs::permissions(source.PathOf(record), row.mode);

        const ChildResult run = RunTool({"/Source", source.Path(), "/Delete", "/Count", "5"});
        const std::string undone =
            "UNDONE -> [x.log] the move that a stopped run began is undone: the file is back under its name\n";
        const std::string listed = "TARGET -> []\nSKIP   -> 12/25/2024 09:00 [x.log]\nDONE   -> 0 moved\n";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(source.PathOf("x.log")), "planted");
        if (row.distrust.empty()) {
            EXPECT_EQ(run.out,
                      undone + "REMOVE -> [" + temporary + "] the copy that a stopped run was making\n" + listed);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(Snapshot(victim.Path()), FolderState{});
            EXPECT_EQ(Snapshot(source.Path()).size(), 1u);
            continue;
        }
        EXPECT_EQ(run.out, undone + listed);
        EXPECT_EQ(run.err, "rotaline: [" + std::string(record) +
                               "], the record of a stopped run, is not trusted: " + row.distrust +
                               "; it is left alone, and the files of its run go back under their names\n");
        EXPECT_EQ(Snapshot(victim.Path()), before);
        EXPECT_TRUE(fs::exists(source.PathOf(record)));
    }
}

// The plan names the folders an apply locks and puts right, so only a plan
// known to be trusted does: an apply of a plan that someone else may write
// stops with the plan's refusal, before it takes the folder's lock (held here
// by another run) and before it puts anything right there; the same plan,
// once trusted, stops at the lock, and with the lock given back puts right.
TEST(Faults, OnlyATrustedPlanLocksAndPutsRightItsFolder) {
    TempFolder source, place;
    SetLocalWriteTime(source.MakeFile("1a.log", "1a.log"), 2024, 12, 25, 9, 1);
    const std::string plan = place.PathOf("delete.plan");
    ASSERT_EQ(RunTool({"/Source", source.Path(), "/Count", "0", "/Delete", "/Test", "/Plan", plan}).status, 0);
    const std::string name = LeaveAsAStoppedDelete(source, "1a.log");
    const FolderState left = Snapshot(source.Path());

    struct stat folder;
    ASSERT_EQ(stat(source.Path().c_str(), &folder), 0);
    const OsFileId id = {static_cast<uint64_t>(folder.st_dev), static_cast<uint64_t>(folder.st_ino)};
    fs::permissions(plan, fs::perms::group_write, fs::perm_options::add);
    struct stat planned;
    ASSERT_EQ(stat(plan.c_str(), &planned), 0);
    const std::string untrusted =
        "Plan [" + plan + "] is not trusted: group " + std::to_string(planned.st_gid) + " may write to it\n";
    const std::string busy =
        "Another run is rotating the folder [" + source.Path() + "/]: this run stops before it lists it\n";
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "the folder's lock held by another run" : "the folder's lock free");
        const OsLockResult lock = held ? OsFolderLock(source.Path().c_str(), &id, 1) : OsLockResult{};
        if (held) {
            ASSERT_EQ(lock.outcome, kOsLockHeld);
        }
        for (const char* test : {"", "/Test"}) {
            std::vector<std::string> arguments = {"/Apply", plan};
            if (*test != '\0') arguments.push_back(test);
            ExpectToolFatal(RunTool(arguments), untrusted, "plan_file");
            EXPECT_EQ(Snapshot(source.Path()), left);
        }
        OsFolderUnlock(lock.lock);
    }

    fs::permissions(plan, fs::perms::group_write, fs::perm_options::remove);
    const OsLockResult lock = OsFolderLock(source.Path().c_str(), &id, 1);
    ASSERT_EQ(lock.outcome, kOsLockHeld);
    ExpectToolFatal(RunTool({"/Apply", plan}), busy, "run_lock");
    EXPECT_EQ(Snapshot(source.Path()), left);
    OsFolderUnlock(lock.lock);
    const ChildResult run = RunTool({"/Apply", plan});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Snapshot(source.Path()), FolderState{});
}

// --- Two runs at once ---------------------------------------------------------------

// A run (A) held once it has listed its folder, and so holding their locks,
// while another run (B) starts: B stops before it lists anything when A is
// changing a folder of B's or B would change one of A's; two dry runs share
// them. A ends as it would have alone.
TEST(Faults, TwoRunsAtOnceOnOneFolder) {
    struct Case {
        int line;
        const char* what;
        bool firstDry, secondDry;
        bool secondTargetsTheSource;  // B moves into A's source; else B rotates A's source
        bool refused;
    };
    const Case cases[] = {
        {__LINE__, "two runs of one folder", false, false, false, true},
        {__LINE__, "a run into the folder another rotates", false, false, true, true},
        {__LINE__, "a dry run while a run rotates it", false, true, false, true},
        {__LINE__, "a run while a dry run lists it", true, false, false, true},
        {__LINE__, "two dry runs", true, true, false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.what);
        TempFolder source, target, other;
        for (const char* name : {"1a.log", "2b.log"}) {
            SetLocalWriteTime(source.MakeFile(name, name), 2024, 12, 25, 9, name[0] - '0');
        }
        SetLocalWriteTime(other.MakeFile("3c.log", "3c.log"), 2024, 12, 25, 9, 3);
        std::vector<std::string> first = {"/Source", source.Path(), "/Target", target.Path(), "/Count", "0"};
        if (row.firstDry) first.push_back("/Test");
        std::vector<std::string> second =
            row.secondTargetsTheSource
                ? std::vector<std::string>{"/Source", other.Path(), "/Target", source.Path(), "/Count", "0"}
                : std::vector<std::string>{"/Source", source.Path(), "/Target", other.Path(), "/Count", "0"};
        if (row.secondDry) second.push_back("/Test");
        ChildResult run;
        FolderState during;
        const std::string output = RunChangedAfterListing(first, [&] {
            run = RunTool(second);
            during = Snapshot(other.Path());
        });
        const std::string shown = source.Path() + "/";
        if (row.refused) {
            ExpectToolFatal(run,
                            "Another run is rotating the folder [" + shown + "]: this run stops before it lists it\n",
                            "run_lock");
            EXPECT_EQ(during, FolderState({{"3c.log", Snapshot(other.Path()).at("3c.log")}}));
        } else {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
        }
        const std::string lines = "MOVE   -> 12/25/2024 09:02 [2b.log]\nMOVE   -> 12/25/2024 09:01 [1a.log]\n";
        EXPECT_EQ(output, "TARGET -> [" + target.Path() + "/]\n" + lines + "DONE   -> 2 moved\n");
        EXPECT_EQ(Snapshot(target.Path()).size(), row.firstDry ? 0u : 2u);
    }
}

// A log writer that opens, appends one line and closes, again and again,
// while rotaline moves its log to another file system run after run: every
// line is found once, in one of the moved copies or in the source folder
// (the log, or the name a log was left under when a new one took its name).
TEST(Faults, AWriterThatOpensAppendsAndClosesLosesNoLine) {
    ForeignFolder target;
    if (target.Path().empty()) GTEST_SKIP() << kNoForeignFolder;
    TempFolder source;
    if (!GrantsLeases(source.Path())) GTEST_SKIP() << "the temporary folder's file system grants no leases";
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
