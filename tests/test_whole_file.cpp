// The whole write of the tool's own files: the temporary names it makes and
// knows again, and a name already taken, which is never removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "quarnel/os/os.h"
#include "rotaline/whole_file.h"

namespace fs = std::filesystem;

namespace {

TEST(WholeFile, TemporaryNamesAreKnownAgain) {
    struct Case {
        int line;
        const char* entry;
        int32_t temporary;
        uint32_t process;
    };
    const Case cases[] = {
        {__LINE__, "app.plan.4242-0.tmp", 1, 4242},
        {__LINE__, "app.plan.4294967295-99.tmp", 1, 4294967295u},
        {__LINE__, "app.plan.4294967296-0.tmp", 0, 0},  // no process id
        {__LINE__, "app.plan.tmp", 0, 0},               // a user's own
        {__LINE__, "app.plan.4242.tmp", 0, 0},
        {__LINE__, "app.plan.4242-.tmp", 0, 0},
        {__LINE__, "app.plan.-0.tmp", 0, 0},
        {__LINE__, "app.plan.4242-0.tmp~", 0, 0},
        {__LINE__, "app.plans.4242-0.tmp", 0, 0},  // another file's
        {__LINE__, "app.plan", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.entry);
        uint32_t process = 0;
        EXPECT_EQ(WholeFileIsTemporaryName("app.plan", c.entry, &process), c.temporary);
        if (c.temporary != 0) {
            EXPECT_EQ(process, c.process);
        }
    }
    char name[kWholeFileTemporaryCapacity];
    WholeFileTemporaryName("logs/app.plan", 4242, 7, name, kWholeFileTemporaryCapacity);
    EXPECT_STREQ(name, "logs/app.plan.4242-7.tmp");
}

// A temporary name of this process's id that a run long ago left behind is
// someone's file: the write takes the next serial and leaves it as it was.
TEST(WholeFile, ANameTakenGivesWayToTheNextSerial) {
    TempFolder folder;
    const std::string path = folder.PathOf("m.prom");
    char taken[kWholeFileTemporaryCapacity];
    WholeFileTemporaryName(path.c_str(), OsProcessId(), 0, taken, kWholeFileTemporaryCapacity);
    const std::string left = folder.MakeFile(fs::path(taken).filename().string(), "left behind\n");
    WholeFile whole;
    ASSERT_EQ(WholeFileBegin(&whole, path.c_str(), kOsDataReadable), 0);
    char next[kWholeFileTemporaryCapacity];
    WholeFileTemporaryName(path.c_str(), OsProcessId(), 1, next, kWholeFileTemporaryCapacity);
    EXPECT_STREQ(whole.temporary, next);
    WholeFileWrite(&whole, "whole\n", 6);
    int32_t named = 0;
    EXPECT_EQ(WholeFileCommit(&whole, path.c_str(), &named), 0);
    EXPECT_EQ(named, 1);
    EXPECT_EQ(ReadFile(path), "whole\n");
    EXPECT_EQ(ReadFile(left), "left behind\n");
    EXPECT_FALSE(fs::exists(next));
}

}  // namespace
