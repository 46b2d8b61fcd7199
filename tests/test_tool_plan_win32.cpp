// Plans on Windows, through the real rotaline program: /PLAN writes the plan
// with an access list of its own that grants no one but the user, SYSTEM and
// Administrators, and /APPLY carries out only a plan that no one else may
// write, in a folder where no one else may delete it. Wine keeps a file's
// access list as the Unix mode it maps to, so a grant that no mode holds
// (DELETE alone, say) is lost there: each row first sees that its grant was
// kept.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "access_win32.h"
#include "files.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

class WindowsPlans : public testing::Test {
  protected:
    void SetUp() override {
        source = root.MakeFolder("logs");
        SetLocalWriteTime(root.MakeFile("logs\\a.log", "a"), 2024, 12, 25, 9, 0);
        SetLocalWriteTime(root.MakeFile("logs\\b.log", "b"), 2024, 12, 25, 10, 0);
        before = Snapshot(source);
    }

    ChildResult DryRun(const std::string& plan) const {
        return RunTool({"/Source", source, "/Delete", "/Test", "/Plan", plan});
    }

    std::string Shown(const std::string& plan) const {
        return PlanHeading(plan, ReadFile(plan), source) +
               "TARGET -> []\nSKIP   -> 12/25/2024 10:00 [b.log]\nDELETE -> 12/25/2024 09:00 [a.log]\n"
               "DONE   -> 1 moved\n";
    }

    TempFolder root;
    std::string source;
    FolderState before;
};

// The plan, and one it replaces that Everyone could read, grant no one but
// the user, SYSTEM and Administrators anything.
TEST_F(WindowsPlans, PlanIsWrittenForTheUserAlone) {
    const std::string plan = root.PathOf("p.plan");
    std::vector<std::string> trusted = {UserSid(), "S-1-5-18", "S-1-5-32-544"};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "a new plan" : "a plan replaced");
        ASSERT_EQ(DryRun(plan).status, 0);
        const auto grantees = Grantees(plan);
        EXPECT_FALSE(grantees.empty());
        for (const auto& [grantee, rights] : grantees) {
            EXPECT_NE(std::find(trusted.begin(), trusted.end(), grantee), trusted.end()) << grantee;
        }
        ASSERT_TRUE(GrantEveryone(plan, GENERIC_READ));
    }
}

// Each row changes what the plan, or its folder, grants Everyone: the apply
// refuses a plan that Everyone may write to, or delete from its folder, and
// carries out one that Everyone may only read.
TEST_F(WindowsPlans, OnlyAPlanNoOneElseMayWriteIsCarriedOut) {
    struct Row {
        int line;
        const char* what;
        bool onFolder;
        DWORD rights;
        DWORD kept;           // the right the row is about
        std::string refusal;  // "{f}" stands for the folder; empty: carried out
    };
    const Row rows[] = {
        {__LINE__, "read by Everyone", false, FILE_GENERIC_READ, FILE_READ_DATA, ""},
        {__LINE__, "written to by Everyone", false, FILE_GENERIC_WRITE, FILE_WRITE_DATA, "Everyone may write to it\n"},
        {__LINE__, "deleted by Everyone", false, DELETE | FILE_GENERIC_READ, DELETE, "Everyone may write to it\n"},
        {__LINE__, "its access list changed by Everyone", false, WRITE_DAC | FILE_GENERIC_READ, WRITE_DAC,
         "Everyone may write to it\n"},
        {__LINE__, "in a folder where Everyone may delete it", true, FILE_GENERIC_WRITE | FILE_DELETE_CHILD,
         FILE_DELETE_CHILD, "Everyone may write in folder [{f}\\] on its path\n"},
    };
    int serial = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.what);
        const std::string folder = root.MakeFolder("row" + std::to_string(serial++));
        const std::string plan = folder + "\\p.plan";
        ASSERT_EQ(DryRun(plan).status, 0);
        const std::string changed = row.onFolder ? folder : plan;
        ASSERT_TRUE(GrantEveryone(changed, row.rights));
        if ((RightsOf(changed, kEveryone) & row.kept) == 0) {
            std::printf("line %d: the grant was not kept (Wine keeps an access list as a Unix mode)\n", row.line);
            continue;
        }
        const ChildResult applied = RunTool({"/Apply", plan, "/Test"});
        if (row.refusal.empty()) {
            EXPECT_EQ(applied.out, Shown(plan));
            EXPECT_EQ(applied.err, "");
            EXPECT_EQ(applied.status, 0);
        } else {
            ExpectToolFatal(applied, "Plan [" + plan + "] is not trusted: " + ReplaceAll(row.refusal, "{f}", folder),
                            "plan_file");
        }
        EXPECT_EQ(Snapshot(source), before);
    }
}

}  // namespace
