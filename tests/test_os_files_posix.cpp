// The POSIX file actions of the OS layer on real folders: what each keeps,
// what it never replaces, that it acts only on the listed entry in the
// folder it opened, and that a failure leaves nothing behind. Stand-ins for
// the system calls (os_posix_calls.h) reach every fallback and failure
// without root or a mount of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channel.h"
#include "child.h"
#include "files.h"
#include "foreign_posix.h"
#include "quarnel/file.h"
#include "quarnel/os/os.h"
#include "quarnel/os/os_posix_calls.h"

namespace fs = std::filesystem;

bool operator==(const OsFileResult& one, const OsFileResult& other) {
    const std::string kept = one.keptAs != nullptr ? one.keptAs : "";
    return one.outcome == other.outcome && one.detail == other.detail &&
           kept == (other.keptAs != nullptr ? other.keptAs : "");
}

std::ostream& operator<<(std::ostream& out, const OsFileResult& result) {
    return out << "outcome " << result.outcome << ", detail " << result.detail
               << (result.outcome == kOsFileFailed ? std::string(" (") + std::strerror(result.detail) + ")" : "")
               << (result.keptAs != nullptr ? std::string(", kept as ") + result.keptAs : "");
}

namespace {

const OsFileResult kDone{kOsFileDone, 0};
const OsFileResult kTaken{kOsFileTargetTaken, 0};
const OsFileResult kNotListed{kOsFileNotListed, 0};
const OsFileResult kChanged{kOsFileChanged, 0};
const OsFileResult kNotRegular{kOsFileNotRegular, 0};
const OsFileResult kTargetFolder{kOsFileTargetFolder, 0};
const OsFileResult kHeldOpen{kOsFileHeldOpen, 0};

OsFileResult Failed(int error) { return {kOsFileFailed, error}; }

const char kPrefix[] = ".rotaline-";

OsFileId IdOf(const std::string& path) {
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0) return {};
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

struct Status {
    mode_t mode = 0;
    struct timespec written = {};
    blkcnt_t blocks = 0;
};

Status StatusOf(const std::string& path) {
    struct stat status = {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return {status.st_mode, status.st_mtim, status.st_blocks};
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

std::string Pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    return content;
}

// An ACL that gives user 4242 read and write beside the owner's own entry:
// the group's own entry grants nothing, its mask read and write.
std::vector<unsigned char> AclGrantingAUser(bool forAFolder = false) {
    const uint16_t owner = forAFolder ? 07 : 06;
    const uint16_t entries[][2] = {{0x01, owner}, {0x02, 06}, {0x04, 00}, {0x10, 06}, {0x20, 00}};
    const uint32_t ids[] = {0xFFFFFFFF, 4242, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::vector<unsigned char> acl = {2, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        const unsigned char entry[8] = {
            static_cast<unsigned char>(entries[i][0]), 0, static_cast<unsigned char>(entries[i][1]), 0,
            static_cast<unsigned char>(ids[i]), static_cast<unsigned char>(ids[i] >> 8),
            static_cast<unsigned char>(ids[i] >> 16), static_cast<unsigned char>(ids[i] >> 24)};
        acl.insert(acl.end(), entry, entry + 8);
    }
    return acl;
}

std::string AttributeOf(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "" : std::string(value, static_cast<std::size_t>(size));
}

// The source and target folders of the actions, opened as a scan opens
// them; each action names its file by the identity it has now.
class Actions : public testing::Test {
  protected:
    void TearDown() override {
        OsPosixCallsReplace(nullptr);
        OsFolderClose(source);
        OsFolderClose(target);
    }

    void Open(const std::string& targetPath) {
        OsFileResult result;
        source = OsFolderOpen(from.Path().c_str(), &result);
        ASSERT_EQ(result, kDone);
        target = OsFolderOpen(targetPath.c_str(), &result);
        ASSERT_EQ(result, kDone);
        to = targetPath;
    }

    // Opens a target on another file system; false (and the test skipped) where there is none.
    bool OpenForeign() {
        if (foreign.Path().empty()) return false;
        Open(foreign.Path());
        return true;
    }

    OsFileResult Act(OsFileResult (*action)(const OsFileAction*), const std::string& name) {
        return ActAs(action, name, IdOf(from.PathOf(name)));
    }

    OsFileResult ActAs(OsFileResult (*action)(const OsFileAction*), const std::string& name, OsFileId listed) {
        const OsFileAction act{source, name.c_str(), listed, target, kPrefix};
        return action(&act);
    }

    std::string There(const std::string& name) const { return to + "/" + name; }

    TempFolder from;
    TempFolder near;
    ForeignFolder foreign;
    std::string to;
    OsFolder* source = nullptr;
    OsFolder* target = nullptr;
};

TEST_F(Actions, MoveNeverReplaces) {
    Open(near.Path());
    const std::string source = from.MakeFile("a.log", "new");
    near.MakeFile("a.log", "old");
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kTaken);
    EXPECT_EQ(ReadFile(source), "new");
    EXPECT_EQ(ReadFile(There("a.log")), "old");
    EXPECT_EQ(Snapshot(near.Path()).size(), 1u);
}

TEST_F(Actions, MoveKeepsTheFileAndMovesALinkItself) {
    Open(near.Path());
    const Status was = StatusOf(MakeOldFile(from, "a.log", "content"));
    fs::create_symlink("a.log", from.PathOf("link"));
    ASSERT_EQ(Act(OsMoveFile, "link"), kDone);
    ASSERT_EQ(Act(OsMoveFile, "a.log"), kDone);
    EXPECT_EQ(Snapshot(from.Path()), FolderState{});
    EXPECT_EQ(ReadFile(There("a.log")), "content");
    ExpectSameFile(was, There("a.log"));
    EXPECT_EQ(fs::read_symlink(There("link")), "a.log");
}

// Every action checks first that the name is still the listed file.
TEST_F(Actions, ActOnlyOnTheListedEntry) {
    Open(near.Path());
    const OsFileId listed = IdOf(from.MakeFile("a.log", "listed"));
    const OsFileId other = IdOf(from.MakeFile("b.log", "other"));
    fs::rename(from.PathOf("b.log"), from.PathOf("a.log"));  // another file under the listed name
    from.MakeFolder("sub");
    for (auto action : {OsMoveFile, OsCopyFile, OsDeleteFile}) {
        EXPECT_EQ(ActAs(action, "a.log", listed), kNotListed);
        EXPECT_EQ(ActAs(action, "sub", {}), kNotListed);  // a folder is never acted on
        EXPECT_EQ(ActAs(action, "gone", listed), Failed(ENOENT));
    }
    EXPECT_EQ(ReadFile(from.PathOf("a.log")), "other");
    EXPECT_EQ(Snapshot(near.Path()), FolderState{});
    EXPECT_EQ(ActAs(OsMoveFile, "a.log", other), kDone);
}

// The actions work in the folders as opened: renamed, and another folder
// (here a link to one) put in their place, they are still the ones acted in.
TEST_F(Actions, FoldersRenamedMeanwhileAreStillTheOnesActedIn) {
    TempFolder elsewhere, decoy;
    const std::string folder = elsewhere.MakeFolder("logs");
    for (const char* name : {"a.log", "b.log"}) {
        std::ofstream(folder + "/" + name) << "real " << name;
        decoy.MakeFile(name, std::string("decoy ") + name);
    }
    OsFileResult result;
    source = OsFolderOpen(folder.c_str(), &result);
    target = OsFolderOpen(near.Path().c_str(), &result);
    const OsFileId a = IdOf(folder + "/a.log");
    const OsFileId b = IdOf(folder + "/b.log");
    fs::rename(folder, elsewhere.PathOf("renamed"));
    fs::create_directory_symlink(decoy.Path(), folder);

    const OsFileAction deleting{source, "a.log", a, nullptr, kPrefix};
    const OsFileAction moving{source, "b.log", b, target, kPrefix};
    EXPECT_EQ(OsDeleteFile(&deleting), kDone);
    EXPECT_EQ(OsMoveFile(&moving), kDone);
    EXPECT_EQ(Snapshot(elsewhere.PathOf("renamed")), FolderState{});
    EXPECT_EQ(ReadFile(near.PathOf("b.log")), "real b.log");
    EXPECT_EQ(Snapshot(decoy.Path()).size(), 2u);
}

TEST_F(Actions, MoveAcrossFileSystemsKeepsContentTimeModeAndAttributes) {
    if (!OpenForeign()) GTEST_SKIP() << kNoForeignFolder;
    const std::string source = MakeOldFile(from, "a.log", Pattern(200000));
    ASSERT_EQ(setxattr(source.c_str(), "user.origin", "kept", 4, 0), 0) << std::strerror(errno);
    const Status was = StatusOf(source);
    fs::create_symlink("/nowhere/at/all", from.PathOf("dangling"));

    EXPECT_EQ(Act(OsMoveFile, "a.log"), kDone);
    EXPECT_EQ(Act(OsMoveFile, "dangling"), kDone);
    EXPECT_EQ(ReadFile(There("a.log")), Pattern(200000));
    ExpectSameFile(was, There("a.log"));
    if (TakesUserAttributes(to)) {
        EXPECT_EQ(AttributeOf(There("a.log"), "user.origin"), "kept");
    }
    EXPECT_EQ(fs::read_symlink(There("dangling")), "/nowhere/at/all");
    EXPECT_EQ(Snapshot(from.Path()), FolderState{});
    EXPECT_EQ(Snapshot(to).size(), 2u);  // the two entries, no temporary file

    // Across file systems too, nothing is replaced, and nothing is copied first.
    from.MakeFile("a.log", "another");
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kTaken);
    EXPECT_EQ(ReadFile(from.PathOf("a.log")), "another");
    EXPECT_EQ(ReadFile(There("a.log")), Pattern(200000));
}

TEST_F(Actions, MoveAcrossFileSystemsKeepsTheOwnerWhereItMayBeGiven) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    if (!OpenForeign()) GTEST_SKIP() << kNoForeignFolder;
    from.MakeFile("a.log", "x");
    fs::create_symlink("a.log", from.PathOf("link"));
    for (const char* name : {"a.log", "link"}) ASSERT_EQ(lchown(from.PathOf(name).c_str(), 4242, 4343), 0);
    chmod(from.PathOf("a.log").c_str(), 06750);
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kDone);
    EXPECT_EQ(Act(OsMoveFile, "link"), kDone);
    for (const char* name : {"a.log", "link"}) {
        struct stat status = {};
        ASSERT_EQ(lstat(There(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 4242u) << name;
        EXPECT_EQ(status.st_gid, 4343u) << name;
    }
    EXPECT_EQ(StatusOf(There("a.log")).mode & 07777, 06750u);  // set-id bits with the owner kept
}

TEST_F(Actions, HolesStayHoles) {
    if (!OpenForeign()) GTEST_SKIP() << kNoForeignFolder;
    const std::string sparse = from.PathOf("sparse.log");
    const int file = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(pwrite(file, "start", 5, 0), 5);
    ASSERT_EQ(pwrite(file, "middle", 6, 8 << 20), 6);
    ASSERT_EQ(ftruncate(file, 16 << 20), 0);  // and a hole at the end
    close(file);
    const Status was = StatusOf(sparse);
    if (was.blocks >= 1024) GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    EXPECT_EQ(Act(OsCopyFile, "sparse.log"), kDone);
    EXPECT_EQ(Act(OsMoveFile, "sparse.log"), kTaken);
    fs::remove(There("sparse.log"));
    EXPECT_EQ(Act(OsMoveFile, "sparse.log"), kDone);
    EXPECT_EQ(fs::file_size(There("sparse.log")), 16u << 20);
    EXPECT_LE(StatusOf(There("sparse.log")).blocks, 2 * was.blocks + 16);
    const std::string moved = ReadFile(There("sparse.log"));
    EXPECT_EQ(moved.substr(0, 5), "start");
    EXPECT_EQ(moved.substr(8 << 20, 6), "middle");
    EXPECT_EQ(moved.find_first_not_of('\0', 5), static_cast<std::size_t>(8 << 20));
}

TEST_F(Actions, CopyReplacesWholeAndKeepsTimeAndMode) {
    Open(near.Path());
    const std::string source = MakeOldFile(from, "a.log", "fresh content");
    const Status was = StatusOf(source);
    near.MakeFile("a.log", "an older and longer content");
    ASSERT_EQ(Act(OsCopyFile, "a.log"), kDone);
    EXPECT_EQ(ReadFile(There("a.log")), "fresh content");
    ExpectSameFile(was, There("a.log"));
    ExpectSameFile(was, source);
    EXPECT_EQ(OsFolderSync(target), kDone);
    EXPECT_EQ(Snapshot(near.Path()).size(), 1u);  // no temporary file left beside it
}

TEST_F(Actions, CopyOfALinkCopiesWhatItPointsTo) {
    Open(near.Path());
    MakeOldFile(from, "a.log", "pointed at");
    fs::create_symlink("a.log", from.PathOf("link"));
    fs::create_symlink("/proc/self/status", from.PathOf("proc"));  // a regular file with no size
    ASSERT_EQ(Act(OsCopyFile, "link"), kDone);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(There("link"))));
    EXPECT_EQ(ReadFile(There("link")), "pointed at");
    ASSERT_EQ(Act(OsCopyFile, "proc"), kDone);  // at most the size seen at the open: it ends
    EXPECT_EQ(ReadFile(There("proc")), "");
}

// What is not a regular file is never opened: a copy of a fifo does not
// wait for a writer, nor does a move across file systems.
TEST_F(Actions, FailuresLeaveNothingBehind) {
    if (!OpenForeign()) Open(near.Path());
    ASSERT_EQ(mkfifo(from.PathOf("fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", from.PathOf("to-fifo"));
    fs::create_directory(There("a.log"));
    from.MakeFile("a.log", "content");
    EXPECT_EQ(Act(OsCopyFile, "fifo"), kNotRegular);
    EXPECT_EQ(Act(OsCopyFile, "to-fifo"), kNotRegular);
    if (!foreign.Path().empty()) {
        EXPECT_EQ(Act(OsMoveFile, "fifo"), kNotRegular);
    }
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kTargetFolder);  // a folder is not replaced
    const FolderState left = Snapshot(to);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left.at("a.log").kind, EntryState::Folder);
    EXPECT_EQ(ReadFile(from.PathOf("a.log")), "content");
    EXPECT_STREQ(OsFileFailureText(ENOENT), std::strerror(ENOENT));
}

TEST_F(Actions, DeleteRemovesALinkNotWhatItPointsTo) {
    Open(near.Path());
    const std::string file = from.MakeFile("a.log", "stays");
    fs::create_symlink("a.log", from.PathOf("link"));
    EXPECT_EQ(Act(OsDeleteFile, "link"), kDone);
    EXPECT_EQ(ReadFile(file), "stays");
    EXPECT_EQ(Snapshot(from.Path()).size(), 1u);
}

TEST_F(Actions, FoldersOpenedAndCompared) {
    TempFolder other;
    fs::create_directory_symlink(from.Path(), other.PathOf("alias"));
    OsFileResult result;
    OsFolder* alias = OsFolderOpen(other.PathOf("alias").c_str(), &result);
    source = OsFolderOpen((from.Path() + "/./").c_str(), &result);
    target = OsFolderOpen(other.Path().c_str(), &result);
    EXPECT_EQ(OsFolderSame(source, alias), 1);
    EXPECT_EQ(OsFolderSame(source, target), 0);
    OsFolderClose(alias);
    EXPECT_EQ(OsFolderOpen(from.MakeFile("f").c_str(), &result), nullptr);
    EXPECT_EQ(result, Failed(ENOTDIR));
    EXPECT_EQ(OsFolderOpen(from.PathOf("missing").c_str(), &result), nullptr);
    EXPECT_EQ(result, Failed(ENOENT));
}

// --- Fallbacks and failures, through stand-ins for the system calls ------------------

const OsPosixCalls& System() { return OsPosixSystemCalls(); }

int Refuse(int error) {
    errno = error;
    return -1;
}

int NoRenameat2(int, const char*, int, const char*, unsigned) { return Refuse(ENOSYS); }

int NoHardLinks(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return flags == 0 ? Refuse(EPERM) : System().linkat(fromFolder, from, toFolder, to, flags);
}

int AcrossRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    struct stat one, other;
    fstat(fromFolder, &one);
    fstat(toFolder, &other);
    return one.st_ino != other.st_ino ? Refuse(EXDEV) : System().renameat2(fromFolder, from, toFolder, to, flags);
}

int NoTmpfile(int folder, const char* name, int flags, mode_t mode) {
    return (flags & O_TMPFILE) == O_TMPFILE ? Refuse(EOPNOTSUPP) : System().openat(folder, name, flags, mode);
}

// Neither the capability to link an unnamed file by its descriptor nor /proc.
int NoUnnamedLinks(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    if ((flags & AT_EMPTY_PATH) != 0 || std::strncmp(from, "/proc/", 6) == 0) return Refuse(ENOENT);
    return System().linkat(fromFolder, from, toFolder, to, flags);
}

// The kernel copies nothing itself, so every byte goes through pwrite.
ssize_t NoKernelCopy(int, off_t*, int, off_t*, size_t, unsigned) { return Refuse(EXDEV); }

int writes = 0;              // calls of pwrite
long long spaceLeft = -1;    // bytes pwrite still takes; -1: any number
bool interruptNext = false;  // pread and pwrite alternate between EINTR and half of what was asked
std::string appendTo;        // a file that grows by one byte at the first write

ssize_t Read(int file, void* buffer, size_t count, off_t offset) {
    if ((interruptNext = !interruptNext)) return Refuse(EINTR);
    return System().pread(file, buffer, count > 1 ? count / 2 : count, offset);
}

ssize_t Write(int file, const void* buffer, size_t count, off_t offset) {
    ++writes;
    if (!appendTo.empty()) {
        std::ofstream(appendTo, std::ios::app) << "+";
        appendTo.clear();
    }
    if (spaceLeft == 0) return Refuse(ENOSPC);
    if (spaceLeft > 0) count = std::min<size_t>(count, static_cast<size_t>(spaceLeft));
    if (spaceLeft > 0) spaceLeft -= static_cast<long long>(count);
    return System().pwrite(file, buffer, count, offset);
}

ssize_t Interrupted(int file, const void* buffer, size_t count, off_t offset) {
    if ((interruptNext = !interruptNext)) return Refuse(EINTR);
    return System().pwrite(file, buffer, count > 1 ? count / 2 : count, offset);
}

int FailedSync(int) { return Refuse(EIO); }

int FailedFileSync(int file) {
    struct stat status;
    return fstat(file, &status) == 0 && !S_ISDIR(status.st_mode) ? Refuse(EIO) : System().fsync(file);
}

int FailedFolderSync(int file) {
    struct stat status;
    return fstat(file, &status) == 0 && S_ISDIR(status.st_mode) ? Refuse(EIO) : System().fsync(file);
}

std::string keptFrom;  // a folder whose files cannot be removed

int Unremovable(int folder, const char* name, int flags) {
    struct stat one, other;
    if (fstat(folder, &one) == 0 && stat(keptFrom.c_str(), &other) == 0 && one.st_ino == other.st_ino) {
        return Refuse(EPERM);
    }
    return System().unlinkat(folder, name, flags);
}

int NoAcl(int file, const char* name, const void* value, size_t size, int flags) {
    return std::strcmp(name, "system.posix_acl_access") == 0 ? Refuse(EOPNOTSUPP)
                                                              : System().fsetxattr(file, name, value, size, flags);
}

int NoChown(int, uid_t, gid_t) { return Refuse(EPERM); }

// Without the capability to link an unnamed file by its descriptor, as for
// a user on kernels before 6.10.
int NoLinkByDescriptor(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return (flags & AT_EMPTY_PATH) != 0 ? Refuse(ENOENT) : System().linkat(fromFolder, from, toFolder, to, flags);
}

// While the copy's name is made durable, the source is written to and
// another file takes the copy's name in the target.
std::string changedSource;
std::string takenName;

int MeddlingFolderSync(int file) {
    struct stat status;
    if (fstat(file, &status) == 0 && S_ISDIR(status.st_mode)) {
        std::ofstream(changedSource, std::ios::app) << "+";
        std::ofstream(takenName + ".other") << "another file";
        fs::rename(takenName + ".other", takenName);
    }
    return System().fsync(file);
}

// The names made in a folder (openat with O_CREAT), as a test saw them.
std::vector<std::string> created;

int Seen(int folder, const char* name, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) created.push_back(name);
    return System().openat(folder, name, flags, mode);
}

int NoTmpfileSeen(int folder, const char* name, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) created.push_back(name);
    return NoTmpfile(folder, name, flags, mode);
}

class Fallbacks : public Actions {
  protected:
    void SetUp() override {
        writes = 0;
        spaceLeft = -1;
        interruptNext = false;
        appendTo.clear();
        created.clear();
    }

    void Replace(OsPosixCalls calls) { OsPosixCallsReplace(&calls); }

    // The moves that a file system without renameat2 (and without hard
    // links) still does, never replacing.
    void ExpectMovesWithoutReplacing() {
        from.MakeFile("a.log", "a");
        from.MakeFile("b.log", "b");
        near.MakeFile("b.log", "taken");
        EXPECT_EQ(Act(OsMoveFile, "a.log"), kDone);
        EXPECT_EQ(Act(OsMoveFile, "b.log"), kTaken);
        EXPECT_EQ(ReadFile(near.PathOf("a.log")), "a");
        EXPECT_EQ(ReadFile(near.PathOf("b.log")), "taken");
        EXPECT_EQ(ReadFile(from.PathOf("b.log")), "b");
        EXPECT_EQ(Snapshot(from.Path()).size(), 1u);
        EXPECT_EQ(Snapshot(near.Path()).size(), 2u);
    }
};

TEST_F(Fallbacks, WithoutRenameat2AHardLinkNeverReplaces) {
    Open(near.Path());
    Replace({.renameat2 = NoRenameat2});
    ExpectMovesWithoutReplacing();
}

TEST_F(Fallbacks, WithoutHardLinksAReservedNameNeverReplaces) {
    Open(near.Path());
    Replace({.renameat2 = NoRenameat2, .linkat = NoHardLinks});
    ExpectMovesWithoutReplacing();
}

// EXDEV from the rename makes a copy, even on one file system: the taken
// name is refused before a byte is written, and the copy keeps what the
// move across keeps.
TEST_F(Fallbacks, CrossDeviceRenameCopiesAndRemovesTheSource) {
    Open(near.Path());
    Replace({.renameat2 = AcrossRenameat2, .linkat = NoHardLinks, .pwrite = Write, .copy_file_range = NoKernelCopy});
    const Status was = StatusOf(MakeOldFile(from, "a.log", Pattern(300000)));
    from.MakeFile("b.log", Pattern(300000));
    near.MakeFile("b.log", "taken");
    EXPECT_EQ(Act(OsMoveFile, "b.log"), kTaken);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kDone);
    EXPECT_GT(writes, 0);
    ExpectSameFile(was, near.PathOf("a.log"));
    EXPECT_EQ(ReadFile(near.PathOf("a.log")), Pattern(300000));
    EXPECT_FALSE(fs::exists(from.PathOf("a.log")));
    EXPECT_EQ(Snapshot(near.Path()).size(), 2u);
}

// Without unnamed files, or without a way to name one, the copy is made under
// the caller's temporary name, which is gone afterwards: moved, copied over a
// file or failed.
TEST_F(Fallbacks, WithoutUnnamedFilesATemporaryNameOfTheCaller) {
    const OsPosixCalls cases[] = {{.openat = NoTmpfileSeen}, {.linkat = NoUnnamedLinks}};
    for (const OsPosixCalls& calls : cases) {
        SCOPED_TRACE(calls.openat != nullptr ? "no O_TMPFILE" : "no way to name an unnamed file");
        TempFolder into;
        OsFolderClose(source);
        OsFolderClose(target);
        Open(into.Path());
        Replace({.openat = calls.openat, .renameat2 = AcrossRenameat2, .linkat = calls.linkat});
        from.MakeFile("a.log", "moved");
        from.MakeFile("b.log", "copied");
        into.MakeFile("b.log", "old");
        into.MakeFolder("c.log");
        from.MakeFile("c.log", "not over a folder");
        EXPECT_EQ(Act(OsMoveFile, "a.log"), kDone);
        EXPECT_EQ(Act(OsCopyFile, "b.log"), kDone);
        EXPECT_EQ(Act(OsCopyFile, "c.log"), kTargetFolder);
        EXPECT_EQ(ReadFile(into.PathOf("a.log")), "moved");
        EXPECT_EQ(ReadFile(into.PathOf("b.log")), "copied");
        EXPECT_EQ(Snapshot(into.Path()).size(), 3u);
        fs::remove(from.PathOf("b.log"));
        fs::remove(from.PathOf("c.log"));
    }
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created[0].rfind(std::string(kPrefix) + std::to_string(getpid()) + "-", 0), 0u) << created[0];
}

// Without the capability, an unnamed copy is named through /proc: no
// temporary name at all.
TEST_F(Fallbacks, WithoutTheCapabilityAnUnnamedCopyIsNamedThroughProc) {
    Open(near.Path());
    Replace({.openat = Seen, .linkat = NoLinkByDescriptor});
    from.MakeFile("a.log", "copied");
    near.MakeFile("a.log", "old");
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kDone);
    from.MakeFile("b.log", "copied");
    EXPECT_EQ(Act(OsCopyFile, "b.log"), kDone);
    EXPECT_EQ(ReadFile(near.PathOf("a.log")), "copied");
    EXPECT_EQ(ReadFile(near.PathOf("b.log")), "copied");
    EXPECT_EQ(created, std::vector<std::string>{});
}

// A copy whose owner cannot be kept is the runner's, and a set-id bit would
// then hand the runner's rights to whoever runs it.
TEST_F(Fallbacks, WithoutTheOwnerNoSetIdBits) {
    Open(near.Path());
    Replace({.fchown = NoChown});
    for (const mode_t mode : {04755, 02755, 06750}) {
        const std::string file = from.MakeFile("a.log", "x");
        chmod(file.c_str(), mode);
        EXPECT_EQ(Act(OsCopyFile, "a.log"), kDone);
        EXPECT_EQ(StatusOf(near.PathOf("a.log")).mode & 07777, mode & 0777) << std::oct << mode;
    }
}

// A target that fills up in the middle of a copy: the system's reason, the
// source whole and nothing left in the target.
TEST_F(Fallbacks, NoSpaceInTheMiddleOfACopy) {
    Open(near.Path());
    Replace({.renameat2 = AcrossRenameat2, .pwrite = Write, .copy_file_range = NoKernelCopy});
    from.MakeFile("a.log", Pattern(500000));
    for (auto action : {OsCopyFile, OsMoveFile}) {
        spaceLeft = 200000;
        EXPECT_EQ(Act(action, "a.log"), Failed(ENOSPC));
        EXPECT_EQ(ReadFile(from.PathOf("a.log")), Pattern(500000));
        EXPECT_EQ(Snapshot(near.Path()), FolderState{});
    }
}

TEST_F(Fallbacks, InterruptedAndShortReadsAndWritesAreCarriedOn) {
    Open(near.Path());
    Replace({.pread = Read, .pwrite = Interrupted, .copy_file_range = NoKernelCopy});
    from.MakeFile("a.log", Pattern(300000));
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kDone);
    EXPECT_EQ(ReadFile(near.PathOf("a.log")), Pattern(300000));
}

// A move across file systems whose copy or whose name cannot be made durable
// keeps its source, and takes a named copy back.
TEST_F(Fallbacks, FailedSyncsKeepTheSource) {
    const OsPosixCalls cases[] = {{.fsync = FailedFileSync}, {.fsync = FailedFolderSync}};
    for (const OsPosixCalls& calls : cases) {
        TempFolder into;
        OsFolderClose(source);
        OsFolderClose(target);
        Open(into.Path());
        Replace({.renameat2 = AcrossRenameat2, .linkat = NoHardLinks, .fsync = calls.fsync});
        from.MakeFile("a.log", "stays");
        EXPECT_EQ(Act(OsMoveFile, "a.log"), Failed(EIO));
        EXPECT_EQ(ReadFile(from.PathOf("a.log")), "stays");
        EXPECT_EQ(Snapshot(into.Path()), FolderState{});
    }
    OsFolderClose(source);
    OsFolderClose(target);
    Open(near.Path());
    from.MakeFile("b.log", "copied");
    Replace({.syncfs = FailedSync});
    EXPECT_EQ(OsFolderSync(target), kDone);  // nothing copied into it yet
    EXPECT_EQ(Act(OsCopyFile, "b.log"), kDone);
    EXPECT_EQ(OsFolderSync(target), Failed(EIO));
}

// The source goes only if it is the file that was copied, unchanged: one
// written to meanwhile, or one that cannot be removed, keeps its place and
// the copy is taken back.
TEST_F(Fallbacks, ASourceThatChangedOrStaysIsKept) {
    Open(near.Path());
    Replace({.renameat2 = AcrossRenameat2,
             .linkat = NoHardLinks,
             .unlinkat = Unremovable,
             .pwrite = Write,
             .copy_file_range = NoKernelCopy});
    from.MakeFile("a.log", "written to");
    appendTo = from.PathOf("a.log");
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kChanged);
    EXPECT_EQ(ReadFile(from.PathOf("a.log")), "written to+");
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kDone);  // a copy may be of a log being written
    fs::remove(near.PathOf("a.log"));
    keptFrom = from.Path();
    EXPECT_EQ(Act(OsMoveFile, "a.log"), Failed(EPERM));
    EXPECT_EQ(ReadFile(from.PathOf("a.log")), "written to+");
    EXPECT_EQ(Snapshot(near.Path()), FolderState{});
}

// The source checked again once the copy's name is durable, right before it
// goes: written to meanwhile, it stays, and the copy is taken back, unless
// another file has taken its name, which stays too.
TEST_F(Fallbacks, ASourceChangedWhileTheNameWasMadeDurableIsKept) {
    Open(near.Path());
    Replace({.renameat2 = AcrossRenameat2, .linkat = NoHardLinks, .fsync = MeddlingFolderSync});
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "its name taken" : "its name still its own");
        changedSource = from.MakeFile("a.log", "written to");
        takenName = taken ? near.PathOf("a.log") : near.PathOf("elsewhere");
        EXPECT_EQ(Act(OsMoveFile, "a.log"), kChanged);
        EXPECT_EQ(ReadFile(from.PathOf("a.log")), "written to+");
        EXPECT_EQ(fs::exists(near.PathOf("a.log")), taken);
        if (taken) {
            EXPECT_EQ(ReadFile(near.PathOf("a.log")), "another file");
        }
        for (const auto& entry : fs::directory_iterator(near.Path())) fs::remove(entry.path());
    }
}

// A copy into a folder whose default ACL would grant a named user more than
// the source does carries no ACL but the source's.
TEST_F(Actions, ACopyTakesNoAclFromTheFolder) {
    Open(near.Path());
    const std::vector<unsigned char> acl = AclGrantingAUser(true);
    if (setxattr(near.Path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system takes no ACL: " << std::strerror(errno);
    }
    OsFolderClose(target);
    OsFileResult opened;
    target = OsFolderOpen(near.Path().c_str(), &opened);
    chmod(from.MakeFile("a.log", "private").c_str(), 0600);
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kDone);
    EXPECT_EQ(AttributeOf(near.PathOf("a.log"), "system.posix_acl_access"), "");
    EXPECT_EQ(StatusOf(near.PathOf("a.log")).mode & 0777, 0600u);
}

// Where the copy cannot take the ACL, its group bits grant no more than the
// ACL granted the owning group: the mask no longer stands for a named user.
TEST_F(Fallbacks, AnAclThatCannotBeKeptNarrowsTheMode) {
    Open(near.Path());
    const std::string source = from.MakeFile("a.log", "private");
    chmod(source.c_str(), 0600);
    const std::vector<unsigned char> acl = AclGrantingAUser();
    if (setxattr(source.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system takes no ACL: " << std::strerror(errno);
    }
    ASSERT_EQ(StatusOf(source).mode & 0777, 0660u);  // the group bits show the mask
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kDone);
    EXPECT_EQ(AttributeOf(near.PathOf("a.log"), "system.posix_acl_access").size(), acl.size());
    EXPECT_EQ(StatusOf(near.PathOf("a.log")).mode & 0777, 0660u);
    fs::remove(near.PathOf("a.log"));
    Replace({.fsetxattr = NoAcl});
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kDone);
    EXPECT_EQ(AttributeOf(near.PathOf("a.log"), "system.posix_acl_access"), "");
    EXPECT_EQ(StatusOf(near.PathOf("a.log")).mode & 0777, 0600u);
}

// A name longer than the listing's record holds is marked as cut.
struct dirent* LongNames(DIR* folder) {
    struct dirent* entry = System().readdir(folder);
    if (entry == nullptr || entry->d_name[0] == '.') return entry;
    static union {
        struct dirent entry;
        char room[sizeof(struct dirent) + 512];
    } longer;
    std::memcpy(longer.room, entry, offsetof(struct dirent, d_name));
    char* name = longer.room + offsetof(struct dirent, d_name);
    std::memset(name, 'n', 300);
    name[300] = '\0';
    return &longer.entry;
}

class LongNameListing : public ChannelTest {
  protected:
    void TearDown() override {
        OsPosixCallsReplace(nullptr);
        ChannelTest::TearDown();
    }
};

TEST_F(LongNameListing, ANameLongerThanTheListingHoldsIsMarkedCut) {
    TempFolder folder;
    folder.MakeFile("short.log");
    const OsPosixCalls calls{.readdir = LongNames};
    OsPosixCallsReplace(&calls);
    FolderEnum* listing = nullptr;
    DirCreate(&listing);
    int32_t cut = 0;
    for (int32_t more = DirFirst(listing, 0, folder.Path().c_str()); more; more = DirNext(listing)) {
        char name[kDirPathCapacity];
        DirEntryName(listing, name, sizeof name);
        if (name[0] == 'n') {
            EXPECT_EQ(std::strlen(name), 259u);
            cut += DirEntryNameFits(listing, kDirPathCapacity) == 0 ? 1 : 0;
        } else {
            EXPECT_EQ(DirEntryNameFits(listing, kDirPathCapacity), 1) << name;
            EXPECT_EQ(DirEntryNameFits(listing, 1), 0) << name;  // which a record of one character could not hold
        }
    }
    DirDestroy(&listing);
    EXPECT_EQ(cut, 1);
}

// A signal that ends the process during a copy under a temporary name
// removes the temporary first, and still ends the process.
ssize_t TerminatedWrite(int, const void*, size_t, off_t) {
    raise(SIGTERM);
    return Refuse(EIO);
}

CHILD_SCENARIO(TerminatedDuringANamedCopy) {
    const std::vector<std::string>& folders = ChildArguments();
    const OsPosixCalls calls{.openat = NoTmpfile, .pwrite = TerminatedWrite, .copy_file_range = NoKernelCopy};
    OsPosixCallsReplace(&calls);
    OsFileResult result;
    OsFolder* source = OsFolderOpen(folders[0].c_str(), &result);
    OsFolder* target = OsFolderOpen(folders[1].c_str(), &result);
    struct stat listed = {};
    lstat((folders[0] + "/a.log").c_str(), &listed);
    const OsFileAction copy{source, "a.log", {listed.st_dev, listed.st_ino}, target, kPrefix};
    OsCopyFile(&copy);
    std::printf("not ended\n");
}

TEST_F(Fallbacks, ASignalRemovesTheTemporaryName) {
    from.MakeFile("a.log", "content");
    const ChildResult run = RunChild("TerminatedDuringANamedCopy", {from.Path(), near.Path()});
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.out << run.err;
    EXPECT_EQ(Snapshot(near.Path()), FolderState{});
    EXPECT_EQ(ReadFile(from.PathOf("a.log")), "content");
}

}  // namespace
