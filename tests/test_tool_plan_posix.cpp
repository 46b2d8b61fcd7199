// Plans on POSIX, through the real rotaline program: a plan is carried out
// only when no one but the user who applies it (or root) could have written
// it or replaced it, and it is written private and whole, under a name no
// other run takes, also when two runs write it at once or a write or a sync
// fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "files.h"
#include "privilege.h"
#include "quarnel/cmdline.h"
#include "quarnel/entry.h"
#include "quarnel/os/os_posix_calls.h"
#include "quarnel/sha256.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

const char kSetfacl[] = "/usr/bin/setfacl";

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void Chmod(const std::string& path, unsigned mode) { fs::permissions(path, static_cast<fs::perms>(mode)); }

bool Setfacl(const std::string& entry, const std::string& path) {
    return RunProgram({kSetfacl, "-m", entry, path}).status == 0;
}

std::string GroupOf(const std::string& path) {
    struct stat status = {};
    stat(path.c_str(), &status);
    return std::to_string(status.st_gid);
}

std::string IdentityOf(const std::string& path) {
    struct stat status = {};
    stat(path.c_str(), &status);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// Whether text is a whole plan: it begins as a plan and ends in the
// checksum of every line before that one.
bool IsWholePlan(const std::string& text) {
    const std::size_t checksum = text.rfind("sha256\t");
    if (text.rfind("rotaline-plan\t1\n", 0) != 0 || checksum == std::string::npos) return false;
    return ResealedPlan(text) == text;
}

// Two logs an hour apart, of which a plan deletes the older, and the plans
// made of them, each in a folder of its own.
class PlanTrust : public testing::Test {
  protected:
    void SetUp() override {
        source = root.MakeFolder("logs");
        MakeLogs();
    }

    void MakeLogs() {
        SetLocalWriteTime(root.MakeFile("logs/a.log", "a"), 2024, 12, 25, 9, 0);
        SetLocalWriteTime(root.MakeFile("logs/b.log", "b"), 2024, 12, 25, 10, 0);
        before = Snapshot(source);
    }

    std::vector<std::string> DryRunOf(const std::string& plan) const {
        return {ToolPath(), "/Source", source, "/Delete", "/Test", "/Plan", plan};
    }

    // What the apply of the plan, nothing changed, prints.
    std::string Applied(const std::string& plan) const {
        return PlanHeading(plan, ReadFile(plan), source) +
               "TARGET -> []\nSKIP   -> 12/25/2024 10:00 [b.log]\nDELETE -> 12/25/2024 09:00 [a.log]\n"
               "DONE   -> 1 moved\n";
    }

    // Either the apply carried the plan out (with test, showed it), or it
    // stopped before anything was listed, with refusal.
    void ExpectApply(const ChildResult& applied, const std::string& plan, const std::string& refusal,
                     bool test = false) {
        if (refusal.empty()) {
            EXPECT_EQ(applied.out, Applied(plan));
            EXPECT_EQ(applied.err, "");
            EXPECT_EQ(applied.status, 0);
            EXPECT_EQ(Snapshot(source), test ? before : FolderState({{"b.log", before.at("b.log")}}));
            MakeLogs();
        } else {
            ExpectToolFatal(applied, "Plan [" + plan + "] is not trusted: " + refusal, "plan_file");
            EXPECT_EQ(Snapshot(source), before);
        }
    }

    TempFolder root;
    std::string source;
    FolderState before;
};

// Each row makes its plan in a folder of its own, as the user the test runs
// as, changes who may write what, and applies it as that user.
TEST_F(PlanTrust, OnlyAPlanNoOneElseMayWriteIsCarriedOut) {
    struct Row {
        int line;
        const char* what;
        std::string plan;  // below the row's folder
        std::function<void(const std::string& folder, const std::string& plan)> change;
        std::string refusal;  // "{f}" stands for the row's folder; empty: carried out
    };
    const auto none = [](const std::string&, const std::string&) {};
    std::vector<Row> rows = {
        {__LINE__, "the user's, in the user's folder", "p.plan", none, ""},
        {__LINE__, "in a sticky folder every user may write", "p.plan",
         [](const std::string& folder, const std::string&) { Chmod(folder, 01777); }, ""},
        {__LINE__, "writable by its group", "p.plan",
         [](const std::string&, const std::string& plan) { Chmod(plan, 0620); }, "group {g} may write to it\n"},
        {__LINE__, "writable by every user", "p.plan",
         [](const std::string&, const std::string& plan) { Chmod(plan, 0602); }, "every user may write to it\n"},
        {__LINE__, "in a folder every user may write", "p.plan",
         [](const std::string& folder, const std::string&) { Chmod(folder, 0777); },
         "every user may write in folder [{f}/] on its path\n"},
        {__LINE__, "in a folder its group may write", "p.plan",
         [](const std::string& folder, const std::string&) { Chmod(folder, 0775); },
         "group {g} may write in folder [{f}/] on its path\n"},
        {__LINE__, "below a folder every user may write", "up/down/p.plan",
         [](const std::string& folder, const std::string&) { Chmod(folder + "/up", 0777); },
         "every user may write in folder [{f}/up/] on its path\n"},
        {__LINE__, "a link to a plan", "p.plan",
         [](const std::string& folder, const std::string& plan) {
             fs::rename(plan, folder + "/real.plan");
             fs::create_symlink("real.plan", plan);
         },
         "it is a symbolic link; name the plan itself\n"},
        {__LINE__, "through a link to a folder every user may write", "open/p.plan",
         [](const std::string& folder, const std::string&) {
             fs::rename(folder + "/open", folder + "/real");
             Chmod(folder + "/real", 0777);
             fs::create_directory_symlink("real", folder + "/open");
         },
         "every user may write in folder [{f}/real/] on its path\n"},
    };
    if (fs::exists(kSetfacl)) {
        // An entry of the ACL for another user (nobody's, unless the test
        // runs as nobody), the group's write taken back from its mask.
        static const std::string other = std::to_string(geteuid() == 65534 ? 65533 : 65534);
        rows.push_back({__LINE__, "writable through its ACL", "p.plan",
                        [](const std::string&, const std::string& plan) {
                            ASSERT_TRUE(Setfacl("u:" + other + ":rw", plan));
                            Chmod(plan, 0600);
                        },
                        "user " + other + " may write to it\n"});
        rows.push_back({__LINE__, "in a folder writable through its ACL", "p.plan",
                        [](const std::string& folder, const std::string&) {
                            ASSERT_TRUE(Setfacl("u:" + other + ":rwx", folder));
                            Chmod(folder, 0755);
                        },
                        "user " + other + " may write in folder [{f}/] on its path\n"});
    } else {
        std::printf("setfacl is not installed: the rows of ACLs are left out\n");
    }
    int serial = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.what);
        const std::string folder = root.MakeFolder("row" + std::to_string(serial++));
        const std::string plan = folder + "/" + row.plan;
        for (fs::path made = folder; made != fs::path(plan).parent_path();) {
            made /= fs::path(plan).parent_path().lexically_relative(made).begin()->string();
            fs::create_directory(made);
            Chmod(made.string(), 0755);  // whatever the umask
        }
        ASSERT_EQ(RunProgram(DryRunOf(plan)).status, 0);
        const std::string group = GroupOf(folder);
        row.change(folder, plan);
        const std::string refusal = ReplaceAll(ReplaceAll(row.refusal, "{f}", folder), "{g}", group);
        ExpectApply(RunTool({"/Apply", plan, "/Test"}), plan, refusal, true);
        ExpectApply(RunTool({"/Apply", plan}), plan, refusal);
    }
    // A plan that is not there says so first, whatever the folders on its path.
    const std::string open = root.MakeFolder("open");
    Chmod(open, 0777);
    ExpectToolFatal(RunTool({"/Apply", open + "/none.plan"}),
                    "Plan [" + open + "/none.plan] cannot be read: No such file or directory\n", "plan_file");
}

// The plan of another user, kept in a folder every user may write, as /tmp,
// names root's folder and the stat data of two files there, and has its
// checksum made again: root refuses it, and would have carried it out had
// it been root's own. So does a plan in a folder of another user's, and a
// user's apply of root's plan in a sticky folder.
TEST_F(PlanTrust, PlansOtherUsersCouldHaveWrittenAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << PermissionSkipReason("needs root, to act as another user");
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    const std::string tmp = root.MakeFolder("tmp");
    Chmod(tmp, 01777);
    const std::string etc = root.MakeFolder("etc");
    const std::string passwd = root.MakeFile("etc/passwd", "root:x:0:0");
    const std::string shadow = root.MakeFile("etc/shadow", "root:*:");
    const FolderState etcBefore = Snapshot(etc);

    // The other user's own folder and plan, then the forgery.
    const std::string own = tmp + "/own";
    const std::string forged = tmp + "/forged.plan";
    ASSERT_EQ(RunProgramUnprivileged({"/bin/mkdir", own}).status, 0);
    ASSERT_EQ(RunProgramUnprivileged({"/bin/cp", "-p", passwd, own + "/x.log"}).status, 0);
    const ChildResult made =
        RunProgramUnprivileged({ToolPath(), "/Source", own, "/Delete", "/Count", "0", "/Test", "/Plan", forged});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string text = ReadFile(forged);
    text = ReplaceAll(text, own + "/", etc + "/");
    text = ReplaceAll(text, IdentityOf(own), IdentityOf(etc));
    const std::size_t files = text.find("\nDELETE\t") + 1;
    text.erase(files, text.find("sha256\t") - files);
    for (const std::string& path : {passwd, shadow}) {
        struct stat status = {};
        stat(path.c_str(), &status);
        char time[48];
        std::snprintf(time, sizeof time, "%lld.%09ld", static_cast<long long>(status.st_mtim.tv_sec),
                      status.st_mtim.tv_nsec);
        text.insert(text.find("sha256\t"), "DELETE\t" + IdentityOf(path) + "\t" + std::to_string(status.st_size) +
                                               "\t" + time + "\t" + fs::path(path).filename().string() + "\n");
    }
    WriteText(forged, ResealedPlan(text));  // still the other user's file

    for (const bool test : {false, true}) {
        std::vector<std::string> apply{"/Apply", forged};
        if (test) apply.push_back("/Test");
        ExpectToolFatal(RunTool(apply),
                        "Plan [" + forged +
                            "] is not trusted: it belongs to user 65534, and a run as root carries out only plans of "
                            "root\n",
                        "plan_file");
        EXPECT_EQ(Snapshot(etc), etcBefore);
    }
    // Root's own, it is a plan the apply would carry out.
    ASSERT_EQ(chown(forged.c_str(), 0, 0), 0);
    const ChildResult shown = RunTool({"/Apply", forged, "/Test"});
    EXPECT_NE(shown.out.find("DELETE -> "), std::string::npos) << shown.out << shown.err;
    EXPECT_NE(shown.out.find("[shadow]\n"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
    EXPECT_EQ(Snapshot(etc), etcBefore);

    // Root's plan in a sticky folder of the other user's.
    const std::string theirs = root.MakeFolder("theirs");
    Chmod(theirs, 01777);
    ASSERT_EQ(chown(theirs.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    const std::string inTheirs = theirs + "/p.plan";
    ASSERT_EQ(RunProgram(DryRunOf(inTheirs)).status, 0);
    ExpectApply(RunTool({"/Apply", inTheirs}), inTheirs,
                "folder [" + theirs +
                    "/] on its path belongs to user 65534, and a run as root trusts only folders "
                    "of root\n");

    // The other user's plan below a folder of root's that the other user may
    // search but not read: what that folder grants is read all the same.
    const std::string searchOnly = root.MakeFolder("search-only");
    const std::string mine = root.MakeFolder("search-only/mine");
    ASSERT_EQ(chown(mine.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    Chmod(searchOnly, 0711);
    ASSERT_EQ(RunProgramUnprivileged({"/bin/mkdir", mine + "/logs"}).status, 0);
    const std::string minePlan = mine + "/p.plan";
    ASSERT_EQ(RunProgramUnprivileged({ToolPath(), "/Source", mine + "/logs", "/Test", "/Plan", minePlan}).status, 0);
    const ChildResult mineApplied = RunProgramUnprivileged({ToolPath(), "/Apply", minePlan, "/Test"});
    EXPECT_EQ(mineApplied.out,
              PlanHeading(minePlan, ReadFile(minePlan), mine + "/logs") + "TARGET -> []\nDONE   -> 0 moved\n");
    EXPECT_EQ(mineApplied.err, "");
    EXPECT_EQ(mineApplied.status, 0);

    // The other user applies root's plan, kept where every user may write.
    const std::string rootsInTmp = tmp + "/roots.plan";
    ASSERT_EQ(RunProgram(DryRunOf(rootsInTmp)).status, 0);
    Chmod(rootsInTmp, 0644);
    ExpectApply(RunProgramUnprivileged({ToolPath(), "/Apply", rootsInTmp}), rootsInTmp,
                "every user may write in folder [" + tmp +
                    "/] on its path, which is sticky: only a plan of user 65534 is safe there\n");
}

// Two dry runs write one plan at once, again and again, while its name is
// read: each publishes a whole plan, no half plan is ever under the name,
// and a file of the user's whose name a run of old took for its temporary
// name stays as it was.
TEST_F(PlanTrust, TwoRunsWritingOnePlanEachPublishAWholeOne) {
    for (int i = 0; i < 2000; ++i) root.MakeFile("logs/f" + std::to_string(i) + ".log", "f");  // a plan of 100 KiB
    const std::string plan = root.PathOf("one.plan");
    WriteText(plan + ".tmp", "notes\n");
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::atomic<int> halves{0};
    std::thread reader([&] {
        while (writing) {
            std::this_thread::yield();
            std::ifstream file(plan, std::ios::binary);
            if (!file) continue;
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            ++reads;
            if (!IsWholePlan(text)) ++halves;
        }
    });
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ChildResult runs[2];
        std::thread first(
            [&] { runs[0] = RunTool({"/Source", source, "/Delete", "/Count", "1", "/Test", "/Plan", plan}); });
        std::thread second(
            [&] { runs[1] = RunTool({"/Source", source, "/Delete", "/Count", "2", "/Test", "/Plan", plan}); });
        first.join();
        second.join();
        for (const ChildResult& run : runs) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
        }
        const std::string text = ReadFile(plan);
        EXPECT_TRUE(IsWholePlan(text));
        const bool last = text.find("option\t/COUNT\t1\n") != std::string::npos;
        EXPECT_TRUE(last || text.find("option\t/COUNT\t2\n") != std::string::npos);
    }
    writing = false;
    reader.join();
    EXPECT_EQ(halves, 0) << "of " << reads << " reads";
    EXPECT_EQ(ReadFile(plan + ".tmp"), "notes\n");
    // Only the plan and that file beside the source folder: no temporary file is left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.Path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"logs", "one.plan", "one.plan.tmp"}));
}

// A plan is the user's alone, whatever the umask (0277 would leave it
// 0400), also where it replaces one that others could read; and a run with
// standard input and output closed writes it whole, with no line of its own
// in it.
TEST_F(PlanTrust, PlanIsPrivateWhateverTheUmask) {
    const std::string plan = root.PathOf("p.plan");
    for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        WriteText(plan, "rotaline-plan\t1\n");
        Chmod(plan, 0666);
        const mode_t saved = umask(mask);
        const ChildResult run = RunProgramTo(DryRunOf(plan), ChildOutput::kClosed);
        umask(saved);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "rotaline: write error on standard output: Bad file descriptor\n");
        struct stat status = {};
        ASSERT_EQ(stat(plan.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_TRUE(IsWholePlan(ReadFile(plan)));
        EXPECT_EQ(ReadFile(plan).find("TARGET"), std::string::npos);
        EXPECT_EQ(RunTool({"/Apply", plan, "/Test"}).out, Applied(plan));
    }
}

// The real program's run, with a call of the system that fails: the plan's
// writes (ENOSPC) or its syncs (EIO).
CHILD_SCENARIO(ToolWithAFailingCall) {
    const std::vector<std::string>& arguments = ChildArguments();
    OsPosixCalls calls;
    if (arguments[0] == "pwrite") {
        calls.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
    } else {
        calls.fsync = [](int) {
            errno = EIO;
            return -1;
        };
    }
    OsPosixCallsReplace(&calls);
    std::vector<const char*> argv{"rotaline"};
    for (std::size_t i = 1; i < arguments.size(); ++i) argv.push_back(arguments[i].c_str());
    CmdUseArguments(static_cast<int>(argv.size()), argv.data());
    std::exit(ToolMain(0, 0, OsCommandLine(), 0));
}

// A plan that cannot be written whole, or made durable, stops the run after
// its last line with exit status 1, and leaves the old plan as it was and
// nothing else beside it.
TEST_F(PlanTrust, PlanThatCannotBeWrittenLeavesTheOldOne) {
    const std::string plan = root.PathOf("p.plan");
    ASSERT_EQ(RunProgram(DryRunOf(plan)).status, 0);
    const std::string old = ReadFile(plan);
    const FolderState rootBefore = Snapshot(root.Path());
    const struct {
        const char* call;
        int error;
    } cases[] = {{"pwrite", ENOSPC}, {"fsync", EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const ChildResult run = RunChild("ToolWithAFailingCall",
                                         {c.call, "/Source", source, "/Delete", "/Count", "0", "/Test", "/Plan", plan});
        const std::string message = "Plan [" + plan + "] cannot be written: " + std::strerror(c.error) + "\n";
        ExpectToolFatal(run, message, "plan_file",
                        "TARGET -> []\nDELETE -> 12/25/2024 10:00 [b.log]\nDELETE -> 12/25/2024 09:00 [a.log]\n");
        EXPECT_EQ(ReadFile(plan), old);
        EXPECT_EQ(Snapshot(root.Path()), rootBefore);
        EXPECT_EQ(Snapshot(source), before);
    }
}

}  // namespace
