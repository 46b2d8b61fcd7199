// The metrics file of /METRICS for its reader on POSIX: the node exporter
// reads it as a user of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "tool.h"

namespace {

// As readable as a new file of the run's umask: never private to the run's
// user, whatever the file it replaces was.
TEST(ToolReportPosix, MetricsFileIsReadableAsANewFileIs) {
    TempFolder place;
    const std::string path = place.PathOf("m.prom");
    ASSERT_EQ(RunTool({"/Source", place.Path(), "/Test", "/Metrics", path}).status, 0);
    const mode_t mask = umask(0);
    umask(mask);
    const auto mode = static_cast<mode_t>(std::filesystem::status(path).permissions());
    EXPECT_EQ(mode, 0666 & ~mask);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(RunTool({"/Source", place.Path(), "/Test", "/Metrics", path}).status, 0);
    EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(path).permissions()), 0666 & ~mask);
}

}  // namespace
