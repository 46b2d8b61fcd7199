// The POSIX file actions of the OS layer on real folders: what each keeps,
// what it never replaces, and that a failure leaves nothing behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "files.h"
#include "quarnel/os/os.h"

namespace fs = std::filesystem;

namespace {

struct Status {
    mode_t mode = 0;
    struct timespec written = {};
};

Status StatusOf(const std::string& path) {
    struct stat status = {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return {status.st_mode, status.st_mtim};
}

// A file with its own mode and a last-write time with nanoseconds.
std::string MakeOldFile(TempFolder& folder, const std::string& name, const std::string& content) {
    const std::string path = folder.MakeFile(name, content);
    chmod(path.c_str(), 0640);
    const struct timespec times[2] = {{1600000000, 123456789}, {1600000000, 987654321}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

void ExpectSameFile(const Status& was, const std::string& path) {
    const Status now = StatusOf(path);
    EXPECT_EQ(now.mode, was.mode);
    EXPECT_EQ(now.written.tv_sec, was.written.tv_sec);
    EXPECT_EQ(now.written.tv_nsec, was.written.tv_nsec);
}

// A folder on another file system than the temporary folder, or "".
std::string OtherFileSystem(const TempFolder& near) {
    struct stat here = {};
    struct stat there = {};
    if (stat(near.Path().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0) return "";
    if (here.st_dev == there.st_dev || access("/dev/shm", W_OK) != 0) return "";
    return "/dev/shm";
}

TEST(OsFiles, MoveNeverReplaces) {
    TempFolder from, to;
    const std::string source = from.MakeFile("a.log", "new");
    const std::string taken = to.MakeFile("a.log", "old");
    EXPECT_EQ(OsMoveFile(source.c_str(), taken.c_str()), EEXIST);
    EXPECT_EQ(ReadFile(source), "new");
    EXPECT_EQ(ReadFile(taken), "old");
    EXPECT_EQ(Snapshot(to.Path()).size(), 1u);
}

TEST(OsFiles, MoveKeepsTheFileAndMovesALinkItself) {
    TempFolder from, to;
    const std::string source = MakeOldFile(from, "a.log", "content");
    const Status was = StatusOf(source);
    fs::create_symlink("a.log", from.PathOf("link"));
    ASSERT_EQ(OsMoveFile(from.PathOf("link").c_str(), to.PathOf("link").c_str()), 0);
    ASSERT_EQ(OsMoveFile(source.c_str(), to.PathOf("a.log").c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(source)));
    EXPECT_EQ(ReadFile(to.PathOf("a.log")), "content");
    ExpectSameFile(was, to.PathOf("a.log"));
    EXPECT_EQ(fs::read_symlink(to.PathOf("link")), "a.log");
}

TEST(OsFiles, MoveAcrossFileSystemsKeepsContentTimeAndMode) {
    TempFolder from;
    const std::string other = OtherFileSystem(from);
    if (other.empty()) GTEST_SKIP() << "no writable /dev/shm on another file system than the temporary folder";
    const std::string folder = other + "/rotaline-test-" + std::to_string(getpid());
    fs::create_directory(folder);
    const std::string source = MakeOldFile(from, "a.log", std::string(200000, 'x'));
    const Status was = StatusOf(source);
    fs::create_symlink("/nowhere/at/all", from.PathOf("dangling"));
    const std::string target = folder + "/a.log";

    EXPECT_EQ(OsMoveFile(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(OsMoveFile(from.PathOf("dangling").c_str(), (folder + "/dangling").c_str()), 0);
    const auto entries = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    EXPECT_EQ(ReadFile(target), std::string(200000, 'x'));
    ExpectSameFile(was, target);
    EXPECT_EQ(fs::read_symlink(folder + "/dangling"), "/nowhere/at/all");
    EXPECT_EQ(Snapshot(from.Path()), FolderState{});
    EXPECT_EQ(entries, 2);  // the two entries, no temporary file

    // Across file systems too, nothing is replaced.
    const std::string again = from.MakeFile("a.log", "another");
    EXPECT_EQ(OsMoveFile(again.c_str(), target.c_str()), EEXIST);
    EXPECT_EQ(ReadFile(again), "another");
    EXPECT_EQ(ReadFile(target), std::string(200000, 'x'));
    fs::remove_all(folder);
}

TEST(OsFiles, CopyReplacesWholeAndKeepsTimeAndMode) {
    TempFolder from, to;
    const std::string source = MakeOldFile(from, "a.log", "fresh content");
    const Status was = StatusOf(source);
    const std::string target = to.MakeFile("a.log", "an older and longer content");
    ASSERT_EQ(OsCopyFile(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(ReadFile(target), "fresh content");
    ExpectSameFile(was, target);
    ExpectSameFile(was, source);
    EXPECT_EQ(Snapshot(to.Path()).size(), 1u);  // no temporary file left beside it
}

TEST(OsFiles, CopyOfALinkCopiesWhatItPointsTo) {
    TempFolder from, to;
    MakeOldFile(from, "a.log", "pointed at");
    fs::create_symlink("a.log", from.PathOf("link"));
    ASSERT_EQ(OsCopyFile(from.PathOf("link").c_str(), to.PathOf("link").c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(to.PathOf("link"))));
    EXPECT_EQ(ReadFile(to.PathOf("link")), "pointed at");
}

// Each failure returns its reason and leaves the target folder as it was.
TEST(OsFiles, FailuresLeaveNothingBehind) {
    TempFolder from, to;
    const std::string fifo = from.PathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    to.MakeFolder("a.log");
    const std::string source = from.MakeFile("a.log", "content");
    EXPECT_EQ(OsCopyFile(fifo.c_str(), to.PathOf("fifo").c_str()), kOsErrorNotRegularFile);  // and does not wait
    EXPECT_NE(OsCopyFile(source.c_str(), to.PathOf("a.log").c_str()), 0);                   // a folder is not replaced
    EXPECT_EQ(OsCopyFile(source.c_str(), to.PathOf("missing/a.log").c_str()), ENOENT);
    EXPECT_EQ(OsCopyFile(from.PathOf("gone").c_str(), to.PathOf("gone").c_str()), ENOENT);
    EXPECT_EQ(OsMoveFile(from.PathOf("gone").c_str(), to.PathOf("gone").c_str()), ENOENT);
    EXPECT_EQ(OsDeleteFile(from.PathOf("gone").c_str()), ENOENT);
    const FolderState left = Snapshot(to.Path());
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left.at("a.log").kind, EntryState::Folder);
    EXPECT_EQ(ReadFile(source), "content");
    EXPECT_STREQ(OsErrorText(kOsErrorNotRegularFile), "not a regular file");
}

TEST(OsFiles, DeleteRemovesALinkNotWhatItPointsTo) {
    TempFolder folder;
    const std::string file = folder.MakeFile("a.log", "stays");
    fs::create_symlink("a.log", folder.PathOf("link"));
    EXPECT_EQ(OsDeleteFile(folder.PathOf("link").c_str()), 0);
    EXPECT_EQ(ReadFile(file), "stays");
    EXPECT_EQ(Snapshot(folder.Path()).size(), 1u);
}

TEST(OsFiles, SameEntryHoweverSpelled) {
    TempFolder folder, other;
    fs::create_symlink(folder.Path(), other.PathOf("alias"));
    EXPECT_EQ(OsSameEntry(folder.Path().c_str(), (folder.Path() + "/./").c_str()), 1);
    EXPECT_EQ(OsSameEntry(folder.Path().c_str(), other.PathOf("alias").c_str()), 1);
    EXPECT_EQ(OsSameEntry(folder.Path().c_str(), other.Path().c_str()), 0);
    EXPECT_EQ(OsSameEntry(folder.Path().c_str(), folder.PathOf("missing").c_str()), 0);
    EXPECT_EQ(OsIsFolder(other.PathOf("alias").c_str()), 1);
    EXPECT_EQ(OsIsFolder(folder.MakeFile("f").c_str()), 0);
    EXPECT_EQ(OsEntryExists(other.PathOf("alias").c_str()), 1);
    fs::create_symlink("/nowhere", folder.PathOf("dangling"));
    EXPECT_EQ(OsEntryExists(folder.PathOf("dangling").c_str()), 1);
}

}  // namespace
