// Tool-level tests of the log on a file system that is really full: a small
// tmpfs of the test's own, where mounting is allowed (root; the test skips
// with the reason elsewhere). The replaceable log calls show the same in
// test_logfile.cpp wherever the tests run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "files.h"
#include "foreign_posix.h"
#include "logs.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

// Fills the file system of folder to its last byte with one file.
void Fill(const std::string& folder) {
    const int file = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0) << std::strerror(errno);
    const std::string chunk(1 << 16, 'f');
    for (std::size_t size = chunk.size(); size > 0;) {
        if (write(file, chunk.data(), size) < 0) {
            ASSERT_TRUE(errno == ENOSPC || errno == EINTR) << std::strerror(errno);
            if (errno == ENOSPC) size /= 2;
        }
    }
    close(file);
}

// Every write of the log fails for want of room: the first is said, once,
// with its error and the file; every line is on the console, as in a run
// whose log has room.
TEST(ToolLogFullDisk, OneNoticeAndTheConsoleWhole) {
    SmallFileSystem disk(fs::file_size(ToolPath()) + (1 << 20));
    if (disk.Path().empty()) GTEST_SKIP() << disk.SkipReason();
    TempFolder elsewhere;
    TempFolder source;
    source.MakeFile("a.txt", "a");
    source.MakeFile("b.txt", "b");
    const std::string roomy = elsewhere.PathOf(ROTALINE_TOOL_FILE_NAME);
    const std::string full = disk.Path() + "/" + ROTALINE_TOOL_FILE_NAME;
    fs::copy_file(ToolPath(), roomy);
    fs::copy_file(ToolPath(), full);
    const ChildResult withRoom = RunProgram({roomy, "-debug", "/Test", "/Source", source.Path()});
    Fill(disk.Path());
    const ChildResult withoutRoom = RunProgram({full, "-debug", "/Test", "/Source", source.Path()});
    EXPECT_EQ(withoutRoom.status, withRoom.status);
    EXPECT_EQ(withoutRoom.out, withRoom.out);
    EXPECT_EQ(withoutRoom.err, WriteFailureNotice("write", disk.Path() + "/debug.log", ENOSPC));
    EXPECT_EQ(fs::file_size(disk.Path() + "/debug.log"), 0u);
}

}  // namespace
