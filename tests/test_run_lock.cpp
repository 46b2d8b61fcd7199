// One run per folder at a time, on both platforms: the real program stops
// before it lists anything where this test holds the locks of its folder as a
// run does, a dry run shares them with another dry run, and a run that ended
// without giving its lock back leaves it to be taken over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "channel.h"
#include "child.h"
#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "rotaline/actions.h"
#include "tool.h"

namespace {

// Settings for a delete of every file of folder, as a run or as a dry run.
RunSettings DeleteIn(const std::string& folder, int32_t test) {
    RunSettings settings;
    ResetSettings(&settings);
    StrCopyN(settings.Source, (folder + kOsPathSeparator).c_str(), kFolderCapacity);
    settings.Count = 0;
    settings.Delete = 1;
    settings.Test = test;
    return settings;
}

class RunLocked : public ChannelTest {
  protected:
    // Holds the folder's locks as a run (or with test 1 a dry run) of it does.
    void Hold(int32_t test) {
        settings = DeleteIn(folder.Path(), test);
        ActionPlanBegin(&plan, &settings);
        held = true;
    }

    void Release() {
        if (held) ActionPlanEnd(&plan);
        held = false;
    }

    void TearDown() override {
        Release();
        ChannelTest::TearDown();
    }

    TempFolder folder;
    RunSettings settings;
    ActionPlan plan;
    bool held = false;
};

// A dry run on Windows takes the folder's mutex and gives it back at once:
// it holds nothing that keeps another run out.
TEST_F(RunLocked, ARunStopsWhereAnotherRunIsRotatingTheFolder) {
    struct Case {
        int32_t heldByADryRun;
        int32_t dry;
        bool refused;
    };
    const Case cases[] = {
        {0, 0, true},
        {0, 1, true},
        {1, 0, !BuiltForWindows()},
        {1, 1, false},
    };
    folder.MakeFile("a.log", "a");
    const std::string shown = folder.Path() + kOsPathSeparator;
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << (row.heldByADryRun ? "held by a dry run" : "held by a run") << ", "
                                        << (row.dry ? "a dry run" : "a run") << " starts");
        Hold(row.heldByADryRun);
        std::vector<std::string> arguments = {"/Source", folder.Path(), "/Count", "5", "/Delete"};
        if (row.dry != 0) arguments.push_back("/Test");
        const ChildResult run = RunTool(arguments);
        Release();
        if (row.refused) {
            ExpectToolFatal(run,
                            "Another run is rotating the folder [" + shown + "]: this run stops before it lists it\n",
                            "run_lock");
        } else {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
        }
    }
    EXPECT_EQ(RunTool({"/Source", folder.Path(), "/Count", "5", "/Delete"}).status, 0) << "given back";
    EXPECT_EQ(ReadFile(folder.PathOf("a.log")), "a");
}

// folder: a run that takes its folder's locks and ends without giving them back.
CHILD_SCENARIO(EndsHoldingItsLock) {
    StartTestChannelAndMemory();
    const RunSettings settings = DeleteIn(ChildArguments().at(0), 0);
    ActionPlan plan;
    ActionPlanBegin(&plan, &settings);
    std::_Exit(0);
}

// The system gives back a lock whose run ended without giving it back: on
// POSIX with the run's descriptor; on Windows the mutex is gone with the
// run's handle, its last, or its next owner takes it over abandoned (and puts
// right what the run left, as every run does).
TEST_F(RunLocked, ALockWhoseRunEndedIsTakenOver) {
    Hold(1);
    ActionFolders folders;
    ActionPlanFolders(&plan, &folders);
    Release();
    const ChildResult ended = RunChild("EndsHoldingItsLock", {folder.Path()});
    EXPECT_EQ(ended.status, 0) << ended.out << ended.err;
    const OsLockResult taken = OsFolderLock(folder.Path().c_str(), &folders.sourceId, 1);
    EXPECT_TRUE(taken.outcome == kOsLockHeld || (BuiltForWindows() && taken.outcome == kOsLockTakenOver))
        << taken.outcome;
    EXPECT_NE(taken.lock, 0);
    OsFolderUnlock(taken.lock);
}

}  // namespace
