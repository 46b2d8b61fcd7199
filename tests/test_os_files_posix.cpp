// The POSIX file actions of the OS layer on real folders: what each keeps,
// what it never replaces, that it acts only on the listed entry in the
// folder it opened, and that a failure leaves nothing behind. Stand-ins for
// the system calls (os_posix_calls.h) reach every fallback and failure
// without root or a mount of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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
    struct timespec accessed = {};
};

Status StatusOf(const std::string& path) {
    struct stat status = {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return {status.st_mode, status.st_mtim, status.st_blocks, status.st_atim};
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

// A copy keeps the access time its source had before it was read, as well.
void ExpectSameCopy(const Status& was, const std::string& path) {
    ExpectSameFile(was, path);
    const Status now = StatusOf(path);
    EXPECT_EQ(now.accessed.tv_sec, was.accessed.tv_sec);
    EXPECT_EQ(now.accessed.tv_nsec, was.accessed.tv_nsec);
}

// A folder's entries but the run's record, which the moves keep in their
// source folder while it is open.
FolderState Files(const std::string& folder) {
    FolderState state = Snapshot(folder);
    std::erase_if(state, [](const auto& entry) {
        OsPrivateName parsed;
        return OsPrivateNameParse(kPrefix, entry.first.c_str(), &parsed) == kOsPrivateRunRecord;
    });
    return state;
}

// The names and contents of a folder's entries (but the run's record).
using Entries = std::map<std::string, std::string>;

Entries Contents(const std::string& folder) {
    Entries contents;
    for (const auto& [name, entry] : Files(folder)) contents[name] = entry.content;
    return contents;
}

std::string Pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    return content;
}

// An ACL that gives user 4242 read and write beside the owner's own entry:
// the group's own entry grants group, its mask read and write (or mask).
std::vector<unsigned char> AclGrantingAUser(bool forAFolder = false, uint16_t group = 00, uint16_t mask = 06) {
    const uint16_t owner = forAFolder ? 07 : 06;
    const uint16_t entries[][2] = {{0x01, owner}, {0x02, 06}, {0x04, group}, {0x10, mask}, {0x20, 00}};
    const uint32_t ids[] = {0xFFFFFFFF, 4242, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::vector<unsigned char> acl = {2, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        const unsigned char entry[8] = {
            static_cast<unsigned char>(entries[i][0]), 0,
            static_cast<unsigned char>(entries[i][1]), 0,
            static_cast<unsigned char>(ids[i]),        static_cast<unsigned char>(ids[i] >> 8),
            static_cast<unsigned char>(ids[i] >> 16),  static_cast<unsigned char>(ids[i] >> 24)};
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
    EXPECT_EQ(Files(from.Path()), FolderState{});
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
    ExpectSameCopy(was, There("a.log"));  // before it is read, which may set its access time
    EXPECT_EQ(ReadFile(There("a.log")), Pattern(200000));
    if (TakesUserAttributes(to)) {
        EXPECT_EQ(AttributeOf(There("a.log"), "user.origin"), "kept");
    }
    EXPECT_EQ(fs::read_symlink(There("dangling")), "/nowhere/at/all");
    EXPECT_EQ(Files(from.Path()), FolderState{});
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
    ExpectSameCopy(was, There("a.log"));
    EXPECT_EQ(ReadFile(There("a.log")), "fresh content");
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
    EXPECT_EQ(Files(from.Path()).size(), 1u);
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

// While the copy's name is made durable, a writer opens the source for
// writing (through the name it had before it was taken out of reach: here the
// private name itself), and another file may take the copy's name in the
// target.
std::string writerIn;
std::string takenName;

void OpenPrivateNameForWriting() {
    for (const auto& entry : fs::directory_iterator(writerIn)) {
        OsPrivateName parsed;
        if (OsPrivateNameParse(kPrefix, entry.path().filename().c_str(), &parsed) != kOsPrivateMove) continue;
        // Without waiting: the open breaks the lease, and would wait for its holder.
        const int writer = open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    }
}

int MeddlingFolderSync(int file) {
    struct stat status;
    if (fstat(file, &status) == 0 && S_ISDIR(status.st_mode)) {
        OpenPrivateNameForWriting();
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
};

// --- Without RENAME_NOREPLACE --------------------------------------------------------

// Links that name an entry rather than an unnamed copy: a rename made of a
// link and an unlink, which none of the actions may make.
int namedLinks = 0;

int CountedLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    if ((flags & AT_EMPTY_PATH) == 0 && std::strncmp(from, "/proc/", 6) != 0) ++namedLinks;
    return System().linkat(fromFolder, from, toFolder, to, flags);
}

bool SameFolder(int one, int other) {
    struct stat first, second;
    return fstat(one, &first) == 0 && fstat(other, &second) == 0 && first.st_ino == second.st_ino;
}

// A file system without RENAME_NOREPLACE (FUSE, NFS) whose folders, with
// acrossFolders, lie on two file systems as well.
bool acrossFolders = false;

int NoNoReplace(int fromFolder, const char*, int toFolder, const char*, unsigned) {
    return Refuse(acrossFolders && !SameFolder(fromFolder, toFolder) ? EXDEV : EINVAL);
}

int RenameWithinAFolder(int fromFolder, const char* from, int toFolder, const char* to) {
    if (acrossFolders && !SameFolder(fromFolder, toFolder)) return Refuse(EXDEV);
    return System().renameat(fromFolder, from, toFolder, to);
}

// What a reservation left behind would be: an empty file of mode 0000.
int ReservationsIn(const std::string& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat status;
        if (lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 &&
            (status.st_mode & 07777) == 0) {
            ++count;
        }
    }
    return count;
}

// Every rename that must not replace reserves its name with an exclusive
// create and renames over the reservation: a move within one file system,
// the private renames of a delete and of a move across, the naming of a
// copy, the put-back. A name taken is never replaced, nothing is linked by
// name, no reservation is left, and within one file system a writer that
// appends to the file by name again and again meanwhile never fails and
// loses no line.
TEST_F(Fallbacks, WithoutRenameNoReplaceAReservedNameNeverReplaces) {
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems, no unnamed files" : "within one file system");
        TempFolder into;
        OsFolderClose(source);
        OsFolderClose(target);
        Open(into.Path());
        acrossFolders = across;
        namedLinks = 0;
        Replace({.openat = across ? NoTmpfile : nullptr,
                 .renameat2 = NoNoReplace,
                 .renameat = RenameWithinAFolder,
                 .linkat = CountedLinkat});
        from.MakeFile("b.log", "b");
        into.MakeFile("b.log", "taken");
        EXPECT_EQ(Act(OsMoveFile, "b.log"), kTaken);
        from.MakeFile("c.log", "c");
        EXPECT_EQ(Act(OsDeleteFile, "c.log"), kDone);
        std::atomic<bool> stop{false};
        std::atomic<int> written{0}, failures{0};
        const std::string log = from.PathOf("a.log");
        std::thread writer([&] {
            // The break of the actions' lease signals the process (SIGIO), which
            // the actions hold in their own thread only.
            sigset_t io;
            sigemptyset(&io);
            sigaddset(&io, SIGIO);
            pthread_sigmask(SIG_BLOCK, &io, nullptr);
            for (int line = 0; !stop && !across; ++line) {
                const int file = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                const std::string text = std::to_string(line) + "\n";
                if (file < 0 || write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ++failures;
                close(file);
                written = line + 1;
                // Pauses of several lengths, so that some copies are made between two lines.
                std::this_thread::sleep_for(std::chrono::microseconds(line % 7 == 0 ? 2000 : line % 3 * 50));
            }
        });
        int moves = 0;
        for (int round = 0; round < 40; ++round) {
            if (across) std::ofstream(log) << round << "\n";
            while (!fs::exists(log)) std::this_thread::yield();
            EXPECT_EQ(Act(OsMoveFile, "a.log"), kDone);
            // Set aside, so that the next move finds the name free and a late line still lands.
            fs::rename(into.PathOf("a.log"), into.PathOf("moved-" + std::to_string(moves++)));
        }
        if (across) written = 40;
        stop = true;
        writer.join();
        EXPECT_EQ(failures, 0);
        std::vector<int> seen(static_cast<std::size_t>(written.load()), 0);
        for (const std::string& folder : {from.Path(), into.Path()}) {
            for (const auto& [name, entry] : Files(folder)) {
                std::istringstream lines(entry.content);
                for (int line; lines >> line;) ++seen.at(static_cast<std::size_t>(line));
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), written.load()) << "every line once";
        EXPECT_EQ(ReadFile(into.PathOf("b.log")), "taken");
        EXPECT_EQ(ReadFile(from.PathOf("b.log")), "b");
        EXPECT_EQ(namedLinks, 0);
        EXPECT_EQ(ReservationsIn(from.Path()) + ReservationsIn(into.Path()), 0);
        for (const auto& entry : fs::directory_iterator(from.Path())) fs::remove(entry.path());
    }
    acrossFolders = false;
}

// A rename over the reservation that the system refuses: the file goes back
// under its own name, and the reservation goes.
int NoRenameIntoTheTarget(int fromFolder, const char* from, int toFolder, const char* to) {
    return SameFolder(fromFolder, toFolder) ? System().renameat(fromFolder, from, toFolder, to) : Refuse(EPERM);
}

TEST_F(Fallbacks, WithoutRenameNoReplaceARefusedMoveLeavesNoReservation) {
    Open(near.Path());
    Replace({.renameat2 = NoNoReplace, .renameat = NoRenameIntoTheTarget});
    from.MakeFile("a.log", "stays");
    EXPECT_EQ(Act(OsMoveFile, "a.log"), Failed(EPERM));
    EXPECT_EQ(Contents(from.Path()), (Entries{{"a.log", "stays"}}));
    EXPECT_EQ(Snapshot(near.Path()), FolderState{});
}

// A private name already taken, by a stale one of a process whose id this
// one now has, is never replaced: the next serial is taken, with
// RENAME_NOREPLACE and with the reservation that stands in for it.
bool staleMade = false;
bool noReplaceRefused = false;

int StalePrivateNameFirst(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    if (!staleMade && SameFolder(fromFolder, toFolder) && std::strncmp(to, kPrefix, std::strlen(kPrefix)) == 0) {
        staleMade = true;
        const int stale = openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        [[maybe_unused]] const ssize_t written = write(stale, "stale", 5);
        close(stale);
    }
    if (acrossFolders && !SameFolder(fromFolder, toFolder)) return Refuse(EXDEV);
    return noReplaceRefused ? Refuse(EINVAL) : System().renameat2(fromFolder, from, toFolder, to, flags);
}

TEST_F(Fallbacks, AStalePrivateNameIsNeverReplaced) {
    Open(near.Path());
    Replace({.renameat2 = StalePrivateNameFirst});
    for (const bool refused : {false, true}) {
        for (auto action : {OsDeleteFile, OsMoveFile}) {
            SCOPED_TRACE(testing::Message() << (action == OsDeleteFile ? "delete" : "move across")
                                            << (refused ? ", no RENAME_NOREPLACE" : ""));
            staleMade = false;
            noReplaceRefused = refused;
            acrossFolders = action == OsMoveFile;
            Replace({.renameat2 = StalePrivateNameFirst, .renameat = RenameWithinAFolder});
            from.MakeFile("a.log", "acted on");
            EXPECT_EQ(Act(action, "a.log"), kDone);
            EXPECT_TRUE(staleMade);
            const Entries left = Contents(from.Path());
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left.begin()->second, "stale");
            fs::remove(from.PathOf(left.begin()->first));
            fs::remove(near.PathOf("a.log"));
        }
    }
    acrossFolders = false;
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
    ExpectSameCopy(was, near.PathOf("a.log"));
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
    const auto temporary = std::find_if(created.begin(), created.end(), [](const std::string& name) {
        OsPrivateName parsed;
        return OsPrivateNameParse(kPrefix, name.c_str(), &parsed) == kOsPrivateTemporary &&
               parsed.process == static_cast<uint32_t>(getpid());
    });
    EXPECT_NE(temporary, created.end()) << "a temporary name of this process";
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

// The lease looked at once the copy's name is durable, right before the
// source goes: a writer opened it meanwhile, so it stays, and the copy is
// taken back, unless another file has taken its name, which stays too.
TEST_F(Fallbacks, AWriterThatOpensWhileTheNameIsMadeDurableKeepsTheSource) {
    if (!GrantsLeases(from.Path())) GTEST_SKIP() << "the temporary folder's file system grants no leases";
    Open(near.Path());
    Replace({.renameat2 = AcrossRenameat2, .fsync = MeddlingFolderSync});
    writerIn = from.Path();
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "its name taken" : "its name still its own");
        from.MakeFile("a.log", "held");
        takenName = taken ? near.PathOf("a.log") : near.PathOf("elsewhere");
        EXPECT_EQ(Act(OsMoveFile, "a.log"), kHeldOpen);
        EXPECT_EQ(Contents(from.Path()), (Entries{{"a.log", "held"}}));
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
    // The group's own entry grants read and write, and the mask lets read through.
    fs::remove(near.PathOf("a.log"));
    const std::vector<unsigned char> masked = AclGrantingAUser(false, 06, 04);
    ASSERT_EQ(setxattr(source.c_str(), "system.posix_acl_access", masked.data(), masked.size(), 0), 0);
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kDone);
    EXPECT_EQ(StatusOf(near.PathOf("a.log")).mode & 0777, 0640u);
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
int endingSignal = SIGTERM;

ssize_t TerminatedWrite(int, const void*, size_t, off_t) {
    raise(endingSignal);
    return Refuse(EIO);
}

CHILD_SCENARIO(TerminatedDuringANamedCopy) {
    const std::vector<std::string>& folders = ChildArguments();
    endingSignal = std::stoi(folders.at(2));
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
    // SIGPIPE: a reader of the lines that went away.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signal);
        const ChildResult run =
            RunChild("TerminatedDuringANamedCopy", {from.Path(), near.Path(), std::to_string(signal)});
        EXPECT_EQ(run.status, 128 + signal) << run.out << run.err;
        EXPECT_EQ(Snapshot(near.Path()), FolderState{});
        EXPECT_EQ(ReadFile(from.PathOf("a.log")), "content");
    }
}

// A SIGTERM at one step of an action that ends it: raised by the stand-in for
// that step's call (the step named in the child's third argument), and
// waiting until the action has ended, which the child then reports had it not
// ended the process.
std::string terminatedStep;

bool TerminateAt(const char* step) {
    if (terminatedStep != step) return false;
    terminatedStep.clear();
    raise(SIGTERM);
    return true;
}

int TerminatedUnlink(int folder, const char* name, int flags) {
    if (std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0) TerminateAt("removal");
    return System().unlinkat(folder, name, flags);
}

int TerminatedNaming(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    if (std::strcmp(to, "a.log") == 0) TerminateAt("naming");
    return System().linkat(fromFolder, from, toFolder, to, flags);
}

int TerminatedRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    if (!SameFolder(fromFolder, toFolder)) return Refuse(EXDEV);
    OsPrivateName parsed;
    const int32_t kind = OsPrivateNameParse(kPrefix, from, &parsed);
    if (std::strcmp(to, "a.log") == 0 && kind == kOsPrivateTemporary) TerminateAt("naming");
    if (std::strcmp(to, "a.log") == 0 && kind == kOsPrivateDelete) TerminateAt("put-back");
    return System().renameat2(fromFolder, from, toFolder, to, flags);
}

// A delete that the sticky rule or a bad status would refuse after the
// private rename, so that the file is put back.
int RefusedRemoval(int folder, const char* name, int flags) {
    if (std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0) return Refuse(EPERM);
    return System().unlinkat(folder, name, flags);
}

CHILD_SCENARIO(TerminatedDuringAnAction) {
    const std::vector<std::string>& arguments = ChildArguments();
    terminatedStep = arguments.at(2);
    const bool deleting = terminatedStep != "naming";
    const OsPosixCalls calls{.renameat2 = TerminatedRename,
                             .linkat = TerminatedNaming,
                             .unlinkat = terminatedStep == "put-back" ? RefusedRemoval : TerminatedUnlink};
    OsPosixCallsReplace(&calls);
    OsFileResult result;
    OsFolder* source = OsFolderOpen(arguments[0].c_str(), &result);
    OsFolder* target = OsFolderOpen(arguments[1].c_str(), &result);
    struct stat listed = {};
    lstat((arguments[0] + "/a.log").c_str(), &listed);
    const OsFileAction action{source, "a.log", {listed.st_dev, listed.st_ino}, target, kPrefix};
    (deleting ? OsDeleteFile : OsMoveFile)(&action);
    std::printf("not ended\n");
    OsFolderClose(source);
    OsFolderClose(target);
}

// From before a move's copy is named, while a file is under its private
// name, and while it is put back, SIGTERM waits: the run ends with the
// action done or undone, the file under one name only.
TEST_F(Fallbacks, ASignalWaitsUntilTheActionHasEnded) {
    struct Case {
        const char* step;
        Entries source;
        Entries target;
    };
    const Case cases[] = {
        {"removal", {}, {}},
        {"naming", {}, {{"a.log", "content"}}},
        {"put-back", {{"a.log", "content"}}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.step);
        from.MakeFile("a.log", "content");
        const ChildResult run = RunChild("TerminatedDuringAnAction", {from.Path(), near.Path(), row.step});
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.out << run.err;
        EXPECT_EQ(Contents(from.Path()), row.source);
        EXPECT_EQ(Snapshot(from.Path()).size(), row.source.size()) << "nothing left under a private name";
        EXPECT_EQ(Contents(near.Path()), row.target);
        for (const auto& entry : fs::directory_iterator(near.Path())) fs::remove(entry.path());
        for (const auto& entry : fs::directory_iterator(from.Path())) fs::remove(entry.path());
    }
}

// --- The call table -------------------------------------------------------------------

// Filled by name: each member is the system's call of its name, so that two
// calls of one shape (fsync and syncfs) cannot trade places.
TEST(PosixCalls, EachMemberIsTheSystemCallOfItsName) {
    const OsPosixCalls& calls = OsPosixSystemCalls();
    EXPECT_EQ(calls.close, &close);
    EXPECT_EQ(calls.fstatat, &fstatat);
    EXPECT_EQ(calls.fstat, &fstat);
    EXPECT_EQ(calls.statx, &statx);
    EXPECT_EQ(calls.renameat2, &renameat2);
    EXPECT_EQ(calls.renameat, &renameat);
    EXPECT_EQ(calls.linkat, &linkat);
    EXPECT_EQ(calls.unlinkat, &unlinkat);
    EXPECT_EQ(calls.symlinkat, &symlinkat);
    EXPECT_EQ(calls.readlinkat, &readlinkat);
    EXPECT_EQ(calls.pread, &pread);
    EXPECT_EQ(calls.pwrite, &pwrite);
    EXPECT_EQ(calls.copy_file_range, &copy_file_range);
    EXPECT_EQ(calls.lseek, &lseek);
    EXPECT_EQ(calls.ftruncate, &ftruncate);
    EXPECT_EQ(calls.fsync, &fsync);
    EXPECT_EQ(calls.syncfs, &syncfs);
    EXPECT_EQ(calls.sync, &sync);
    EXPECT_EQ(calls.fchown, &fchown);
    EXPECT_EQ(calls.fchownat, &fchownat);
    EXPECT_EQ(calls.fchmod, &fchmod);
    EXPECT_EQ(calls.futimens, &futimens);
    EXPECT_EQ(calls.utimensat, &utimensat);
    EXPECT_EQ(calls.flistxattr, &flistxattr);
    EXPECT_EQ(calls.fgetxattr, &fgetxattr);
    EXPECT_EQ(calls.fsetxattr, &fsetxattr);
    EXPECT_EQ(calls.fremovexattr, &fremovexattr);
    EXPECT_EQ(calls.fdopendir, &fdopendir);
    EXPECT_EQ(calls.readdir, &readdir);
    EXPECT_EQ(calls.closedir, &closedir);
    // openat and fcntl are wrapped, for their optional last argument.
    const int folder = calls.openat(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(calls.fcntl(folder, F_GETFD, 0), FD_CLOEXEC);
    close(folder);
}

// --- What is removed or moved is the listed entry ------------------------------------

bool IsFolder(int descriptor, const std::string& path) {
    struct stat one = {}, other = {};
    return fstat(descriptor, &one) == 0 && stat(path.c_str(), &other) == 0 && one.st_ino == other.st_ino &&
           one.st_dev == other.st_dev;
}

// Another process at work in the source folder at one step of an action:
// it moves the listed a.log aside and puts another file under its name, and
// (takenAgain) writes a newcomer under that name once the action has taken
// the other file away.
struct Meddler {
    std::string folder;            // the source folder
    bool atPrivateRename = false;  // at the rename to a private name; else at the move's rename into the target
    bool across = false;           // renames between the two folders fail with EXDEV
    bool takenAgain = false;
    bool done = false;
};
Meddler meddler;

int MeddlingRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    const bool privateRename = std::strncmp(to, kPrefix, std::strlen(kPrefix)) == 0;
    const bool watched = !meddler.done && std::strcmp(from, "a.log") == 0 && IsFolder(fromFolder, meddler.folder) &&
                         privateRename == meddler.atPrivateRename;
    if (meddler.across && !privateRename && fromFolder != toFolder) return Refuse(EXDEV);
    if (watched) {
        meddler.done = true;
        fs::rename(meddler.folder + "/a.log", meddler.folder + "/listed-aside");
        std::ofstream(meddler.folder + "/a.log") << "other";
    }
    const int result = System().renameat2(fromFolder, from, toFolder, to, flags);
    if (watched && result == 0 && meddler.takenAgain) std::ofstream(meddler.folder + "/a.log") << "newcomer";
    return result;
}

// A name replaced between the last check and the removal or the move: the
// other file is not removed nor moved, and goes back under its name, or
// where a newcomer has taken that, under NAME.rotaline-PID.
TEST_F(Fallbacks, ANameReplacedJustBeforeTheRemovalIsPutBack) {
    struct Case {
        const char* what;
        OsFileResult (*action)(const OsFileAction*);
        bool atPrivateRename;
        bool across;
    };
    const Case cases[] = {
        {"delete", OsDeleteFile, true, false},
        {"move", OsMoveFile, false, false},
        {"move across", OsMoveFile, true, true},
    };
    Open(near.Path());
    Replace({.renameat2 = MeddlingRenameat2});
    const std::string keptAs = "a.log.rotaline-" + std::to_string(getpid());
    for (const Case& row : cases) {
        for (const bool takenAgain : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.what << (takenAgain ? ", its name taken again" : ""));
            for (const auto& entry : fs::directory_iterator(from.Path())) fs::remove(entry.path());
            const OsFileId listed = IdOf(from.MakeFile("a.log", "listed"));
            meddler = {from.Path(), row.atPrivateRename, row.across, takenAgain, false};
            const OsFileResult expected{kOsFileNotListed, 0, takenAgain ? keptAs.c_str() : nullptr};
            EXPECT_EQ(ActAs(row.action, "a.log", listed), expected);
            Entries left = {{"listed-aside", "listed"}, {"a.log", "other"}};
            if (takenAgain) left = {{"listed-aside", "listed"}, {"a.log", "newcomer"}, {keptAs, "other"}};
            EXPECT_EQ(Contents(from.Path()), left);
            EXPECT_EQ(Contents(near.Path()), (Entries{}));
        }
    }
}

// Another process takes the file away from under its private name while it
// is checked: nothing is put back, and nothing is said to be kept.
int TakenFromThePrivateName(int folder, const char* name, struct stat* status, int flags) {
    if (std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0) renameat(folder, name, folder, "taken-away");
    return System().fstatat(folder, name, status, flags);
}

TEST_F(Fallbacks, AFileTakenFromItsPrivateNameIsNotSaidToBeKept) {
    Open(near.Path());
    Replace({.fstatat = TakenFromThePrivateName});
    from.MakeFile("a.log", "listed");
    EXPECT_EQ(Act(OsDeleteFile, "a.log"), Failed(ENOENT));
    EXPECT_EQ(Contents(from.Path()), (Entries{{"taken-away", "listed"}}));
}

// A writer that makes a new file under the name while the listed one is
// under its private name: the new file is never touched.
int unlinks = 0;
std::string newcomerIn;

int NewcomerBeforeTheRemoval(int folder, const char* name, int flags) {
    if (std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0 && IsFolder(folder, newcomerIn)) {
        ++unlinks;
        std::ofstream(newcomerIn + "/a.log") << "new";
    }
    return System().unlinkat(folder, name, flags);
}

TEST_F(Fallbacks, ANewFileUnderTheNameOfOneBeingRemovedStays) {
    Open(near.Path());
    newcomerIn = from.Path();
    for (const bool deleting : {true, false}) {
        SCOPED_TRACE(deleting ? "delete" : "move across");
        unlinks = 0;
        Replace({.renameat2 = deleting ? nullptr : AcrossRenameat2, .unlinkat = NewcomerBeforeTheRemoval});
        from.MakeFile("a.log", "listed");
        EXPECT_EQ(Act(deleting ? OsDeleteFile : OsMoveFile, "a.log"), kDone);
        EXPECT_EQ(unlinks, 1);
        EXPECT_EQ(Contents(from.Path()), (Entries{{"a.log", "new"}}));
        const Entries arrived = {{"a.log", "listed"}};
        EXPECT_EQ(Contents(near.Path()), deleting ? Entries() : arrived);
        fs::remove(from.PathOf("a.log"));
    }
}

// A writer that keeps its descriptor: its later writes would go to a file
// that no longer has a name, so a move to another file system keeps it.
TEST_F(Fallbacks, AFileHeldOpenIsNotMovedAcross) {
    if (!GrantsLeases(from.Path())) GTEST_SKIP() << "the temporary folder's file system grants no leases";
    Open(near.Path());
    Replace({.renameat2 = AcrossRenameat2});
    const std::string file = from.MakeFile("a.log", "held");
    const int held = open(file.c_str(), O_WRONLY | O_APPEND);
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kHeldOpen);
    close(held);
    EXPECT_EQ(Contents(from.Path()), (Entries{{"a.log", "held"}}));
    EXPECT_EQ(Contents(near.Path()), (Entries{}));
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kDone);  // closed, it goes
}

// A writer that opened the file before it was taken out of reach writes its
// last line and closes just before the lease is asked for: the lease is
// granted, since nothing has the file open any more, and the look at the file
// under the lease sees the line, so the file goes back with it: by its size
// alone where its last-write time is set back as well (a clock too coarse to
// tell).
std::string lateLineIn;
bool lateTimeSetBack = false;

int LateLineBeforeTheLease(int file, int command, int argument) {
    if (command == F_SETLEASE && argument == F_RDLCK && !lateLineIn.empty()) {
        for (const auto& entry : fs::directory_iterator(lateLineIn)) {
            OsPrivateName parsed;
            if (OsPrivateNameParse(kPrefix, entry.path().filename().c_str(), &parsed) != kOsPrivateMove) continue;
            struct stat before;
            lstat(entry.path().c_str(), &before);
            std::ofstream(entry.path(), std::ios::app) << " late";
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            if (lateTimeSetBack) utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
        }
        lateLineIn.clear();
    }
    return System().fcntl(file, command, argument);
}

TEST_F(Fallbacks, ALineWrittenJustBeforeTheLeaseKeepsTheSource) {
    if (!GrantsLeases(from.Path())) GTEST_SKIP() << "the temporary folder's file system grants no leases";
    Open(near.Path());
    Replace({.renameat2 = AcrossRenameat2, .fcntl = LateLineBeforeTheLease});
    for (const bool setBack : {false, true}) {
        SCOPED_TRACE(setBack ? "its last write set back" : "");
        from.MakeFile("a.log", "held");
        lateLineIn = from.Path();
        lateTimeSetBack = setBack;
        EXPECT_EQ(Act(OsMoveFile, "a.log"), kChanged);
        EXPECT_EQ(Contents(from.Path()), (Entries{{"a.log", "held late"}}));
        EXPECT_EQ(Contents(near.Path()), (Entries{}));
    }
}

// Readers are no reason to keep a file (a log shipper, tail -f): only a
// writer is. A writer that opens the file while the lease is held, before
// the last look at it, breaks the lease, and the file stays.
int WriterBeforeTheLook(int file, int command, int argument) {
    if (command == F_GETLEASE && !writerIn.empty()) {
        OpenPrivateNameForWriting();
        writerIn.clear();
    }
    return System().fcntl(file, command, argument);
}

TEST_F(Fallbacks, AReaderIsNoReasonToKeepTheFileAWriterIs) {
    if (!GrantsLeases(from.Path())) GTEST_SKIP() << "the temporary folder's file system grants no leases";
    Open(near.Path());
    Replace({.renameat2 = AcrossRenameat2});
    const std::string file = from.MakeFile("a.log", "read");
    const int reader = open(file.c_str(), O_RDONLY);
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kDone);
    close(reader);
    EXPECT_EQ(Contents(near.Path()), (Entries{{"a.log", "read"}}));
    fs::remove(near.PathOf("a.log"));
    from.MakeFile("a.log", "written");
    writerIn = from.Path();
    Replace({.renameat2 = AcrossRenameat2, .fcntl = WriterBeforeTheLook});
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kHeldOpen);
    EXPECT_EQ(Contents(from.Path()), (Entries{{"a.log", "written"}}));
    EXPECT_EQ(Contents(near.Path()), (Entries{}));
}

// Where no lease can be had the move goes on and says so (unwatched): a
// file system without leases (EINVAL), a file of another owner (EACCES). On
// NFS a refused lease tells nothing about a writer, and the file stays.
int leaseError = 0;
bool onNfs = false;

int RefusedLease(int file, int command, int argument) {
    if (command == F_SETLEASE && argument != F_UNLCK) return Refuse(leaseError);
    return System().fcntl(file, command, argument);
}

int NfsOrNot(int file, struct statfs* status) {
    const int result = System().fstatfs(file, status);
    if (result == 0 && onNfs) status->f_type = 0x6969;
    return result;
}

TEST_F(Fallbacks, ALeaseThatCannotBeHad) {
    struct Case {
        int error;
        bool nfs;
        OsFileResult expected;
    };
    const OsFileResult unwatchedEinval{kOsFileDone, 0, nullptr, EINVAL};
    const OsFileResult unwatchedEacces{kOsFileDone, 0, nullptr, EACCES};
    const Case cases[] = {
        {EINVAL, false, unwatchedEinval},
        {EACCES, false, unwatchedEacces},
        {EAGAIN, false, kHeldOpen},
        {EAGAIN, true, {kOsFileUnleased, 0x6969}},
    };
    Open(near.Path());
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << std::strerror(row.error) << (row.nfs ? " on NFS" : ""));
        leaseError = row.error;
        onNfs = row.nfs;
        Replace({.renameat2 = AcrossRenameat2, .fcntl = RefusedLease, .fstatfs = NfsOrNot});
        from.MakeFile("a.log", "a");
        const OsFileResult result = Act(OsMoveFile, "a.log");
        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(result.unwatched, row.expected.unwatched);
        const bool moved = row.expected.outcome == kOsFileDone;
        EXPECT_EQ(fs::exists(near.PathOf("a.log")), moved);
        EXPECT_EQ(Contents(from.Path()), (moved ? Entries{} : Entries{{"a.log", "a"}}));
        fs::remove(near.PathOf("a.log"));
        fs::remove(from.PathOf("a.log"));
    }
}

// --- A source that changes while it is copied -------------------------------------------

// What happens to the source at the copy's first call into the kernel, and
// the status the file system shows for it afterwards.
std::function<void()> changeDuringCopy;
struct stat shownStatus;  // the source at its open
enum class Shown { kReal, kTimesOfTheOpen, kAllOfTheOpen } shown;

ssize_t ChangingCopy(int from, off_t* fromOffset, int to, off_t* toOffset, size_t count, unsigned flags) {
    if (changeDuringCopy) {
        changeDuringCopy();
        changeDuringCopy = nullptr;
    }
    return System().copy_file_range(from, fromOffset, to, toOffset, count, flags);
}

bool SameFileAs(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A coarse clock shows the times of the open; cached attributes show all of it.
int ShownFstat(int file, struct stat* status) {
    const int result = System().fstat(file, status);
    if (result != 0 || !SameFileAs(*status, shownStatus) || shown == Shown::kReal) return result;
    if (shown == Shown::kAllOfTheOpen) {
        *status = shownStatus;
    } else {
        status->st_mtim = shownStatus.st_mtim;
        status->st_ctim = shownStatus.st_ctim;
    }
    return result;
}

void WriteAt(const std::string& path, const char* bytes, off_t at) {
    const int file = open(path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(file, bytes, std::strlen(bytes), at), static_cast<ssize_t>(std::strlen(bytes)));
    close(file);
}

TEST_F(Fallbacks, ASourceChangedDuringItsCopyIsNeverNamed) {
    struct Case {
        const char* what;
        Shown shown;
        bool sparse;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"written in place", Shown::kReal, false, [](const std::string& path) { WriteAt(path, "XYZ", 0); }},
        {"rewritten in place, its last write set back", Shown::kReal, false,
         [](const std::string& path) {
             WriteAt(path, "XYZ", 0);
             const struct timespec times[2] = {shownStatus.st_atim, shownStatus.st_mtim};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"appended to, on a clock too coarse to tell", Shown::kTimesOfTheOpen, false,
         [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
        {"cut", Shown::kReal, false, [](const std::string& path) { fs::resize_file(path, 1000); }},
        {"sparse and cut, its status cached", Shown::kAllOfTheOpen, true,
         [](const std::string& path) { fs::resize_file(path, 4096); }},
    };
    Open(near.Path());
    for (const Case& row : cases) {
        for (const bool copying : {true, false}) {
            SCOPED_TRACE(testing::Message() << row.what << (copying ? ", copied" : ", moved across"));
            const std::string path = from.PathOf("a.log");
            if (row.sparse) {
                const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ASSERT_EQ(pwrite(file, "start", 5, 0), 5);
                ASSERT_EQ(pwrite(file, "end", 3, 8 << 20), 3);
                ASSERT_EQ(ftruncate(file, 16 << 20), 0);
                close(file);
            } else {
                from.MakeFile("a.log", Pattern(100000));
            }
            ASSERT_EQ(lstat(path.c_str(), &shownStatus), 0);
            if (row.sparse && shownStatus.st_blocks >= 1024) GTEST_SKIP() << "the temporary folder keeps no holes";
            shown = row.shown;
            changeDuringCopy = [&] { row.change(path); };
            Replace({.fstat = ShownFstat,
                     .renameat2 = copying ? nullptr : AcrossRenameat2,
                     .copy_file_range = ChangingCopy});
            EXPECT_EQ(Act(copying ? OsCopyFile : OsMoveFile, "a.log"), kChanged);
            EXPECT_EQ(Snapshot(near.Path()), FolderState{});
            EXPECT_EQ(Files(from.Path()).size(), 1u);
            fs::remove(path);
        }
    }
}

// A move to another file system names its copy only where the name is still
// free: a file that took it during the copy stays.
TEST_F(Fallbacks, AMoveAcrossNeverNamesItsCopyOverAFileThatTookTheName) {
    Open(near.Path());
    changeDuringCopy = [this] { std::ofstream(near.PathOf("a.log")) << "another"; };
    Replace({.renameat2 = AcrossRenameat2, .copy_file_range = ChangingCopy});
    from.MakeFile("a.log", Pattern(100000));
    EXPECT_EQ(Act(OsMoveFile, "a.log"), kTaken);
    EXPECT_EQ(Contents(near.Path()), (Entries{{"a.log", "another"}}));
    EXPECT_EQ(ReadFile(from.PathOf("a.log")), Pattern(100000));
}

// A copy onto a folder of its name is refused before a byte is copied; a
// folder that takes the name during the copy is not replaced either.
TEST_F(Fallbacks, ACopyNeverReplacesAFolder) {
    Open(near.Path());
    Replace({.pwrite = Write, .copy_file_range = NoKernelCopy});
    from.MakeFile("a.log", Pattern(100000));
    near.MakeFolder("a.log");
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kTargetFolder);
    EXPECT_EQ(writes, 0);
    fs::remove(near.PathOf("a.log"));
    changeDuringCopy = [this] { near.MakeFolder("a.log"); };
    Replace({.copy_file_range = ChangingCopy});
    EXPECT_EQ(Act(OsCopyFile, "a.log"), kTargetFolder);
    EXPECT_EQ(Snapshot(near.Path()).at("a.log").kind, EntryState::Folder);
    EXPECT_EQ(Snapshot(near.Path()).size(), 1u);
}

// --- Opening the source --------------------------------------------------------------

// Another entry put under the name between the action's check and its open.
std::string swapIn;  // "fifo" or "file"

int SwappingOpen(int folder, const char* name, int flags, mode_t mode) {
    const bool opensTheSource =
        (flags & (O_CREAT | O_DIRECTORY)) == 0 && (flags & O_ACCMODE) == O_RDONLY && std::strcmp(name, "a.log") == 0;
    if (opensTheSource && !swapIn.empty()) {
        renameat(folder, "a.log", folder, "listed-aside");  // kept, so that no new file takes its inode number
        if (swapIn == "fifo") {
            mkfifoat(folder, "a.log", 0600);
        } else {
            const int impostor = openat(folder, "a.log", O_WRONLY | O_CREAT, 0600);
            [[maybe_unused]] const ssize_t written = write(impostor, "impostor", 8);
            close(impostor);
        }
        swapIn.clear();
    }
    return System().openat(folder, name, flags, mode);
}

// A regular file in the listed one's place is not the listed file: neither
// copied nor, after a copy, removed.
TEST_F(Fallbacks, AnotherFileOpenedInThePlaceOfTheListedOneIsLeftAlone) {
    Open(near.Path());
    for (const bool copying : {true, false}) {
        SCOPED_TRACE(copying ? "copy" : "move across");
        const OsFileId listed = IdOf(from.MakeFile("a.log", "listed"));
        swapIn = "file";
        Replace({.openat = SwappingOpen, .renameat2 = copying ? nullptr : AcrossRenameat2});
        EXPECT_EQ(ActAs(copying ? OsCopyFile : OsMoveFile, "a.log", listed), kNotListed);
        EXPECT_EQ(Contents(from.Path()), (Entries{{"a.log", "impostor"}, {"listed-aside", "listed"}}));
        EXPECT_EQ(Snapshot(near.Path()), FolderState{});
        for (const auto& entry : fs::directory_iterator(from.Path())) fs::remove(entry.path());
    }
}

// A fifo in the file's place is opened without waiting for a writer, and
// never read. Run in a child that an alarm ends should the open wait.
CHILD_SCENARIO(CopyOfAFileSwappedForAFifo) {
    const std::vector<std::string>& folders = ChildArguments();
    alarm(10);
    const OsPosixCalls calls{.openat = SwappingOpen};
    OsPosixCallsReplace(&calls);
    swapIn = "fifo";
    OsFileResult result;
    OsFolder* source = OsFolderOpen(folders[0].c_str(), &result);
    OsFolder* target = OsFolderOpen(folders[1].c_str(), &result);
    const OsFileAction copy{source, "a.log", IdOf(folders[0] + "/a.log"), target, kPrefix};
    std::printf("outcome %d\n", static_cast<int>(OsCopyFile(&copy).outcome));
    OsFolderClose(source);
    OsFolderClose(target);
}

TEST_F(Fallbacks, AFifoInTheFilesPlaceIsNeverWaitedFor) {
    from.MakeFile("a.log", "listed");
    const ChildResult run = RunChild("CopyOfAFileSwappedForAFifo", {from.Path(), near.Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "outcome " + std::to_string(kOsFileNotListed) + "\n");
    EXPECT_EQ(Snapshot(near.Path()), FolderState{});
}

// --- Fallbacks that must not be taken ----------------------------------------------------

int TmpfileNoSpace(int folder, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) return Refuse(ENOSPC);
    return Seen(folder, name, flags, mode);
}

// Only a file system without unnamed files makes a copy under a temporary
// name; any other failure of O_TMPFILE is the copy's failure.
TEST_F(Fallbacks, AFailedUnnamedFileIsNoReasonForANamedOne) {
    Open(near.Path());
    Replace({.openat = TmpfileNoSpace});
    from.MakeFile("a.log", "copied");
    EXPECT_EQ(Act(OsCopyFile, "a.log"), Failed(ENOSPC));
    EXPECT_EQ(created, std::vector<std::string>{});
    EXPECT_EQ(Snapshot(near.Path()), FolderState{});
}

// --- Private names ----------------------------------------------------------------------

// Each kind's name, given back field by field; the file's own name last,
// whatever it holds, and left to the run's record where it does not fit.
TEST(PrivateNames, FormattedAndParsed) {
    struct Case {
        int line;
        OsPrivateName fields;
        const char* text;  // null: the name does not fit, and is left out
    };
    const std::string longName(240, 'n');
    const Case cases[] = {
        {__LINE__, {kOsPrivateDelete, 1234, 7, 0x1a2b, 0, "app.log"}, ".rotaline-1234-7.delete-1a2b.app.log"},
        {__LINE__,
         {kOsPrivateMove, 99, 0, 0, 0xffffffffffffffff, "a.b-c.log"},
         ".rotaline-99-0.move-0-ffffffffffffffff.a.b-c.log"},
        {__LINE__, {kOsPrivateTemporary, 5, 12, 0, 0, nullptr}, ".rotaline-5-12.tmp"},
        {__LINE__, {kOsPrivateRunRecord, 4194304, 0, 0, 0, nullptr}, ".rotaline-4194304.run"},
        {__LINE__, {kOsPrivateDelete, 1, 2, 3, 0, longName.c_str()}, nullptr},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "line " << row.line);
        char text[NAME_MAX + 1];
        int32_t withName = -1;
        ASSERT_EQ(OsPrivateNameFormat(kPrefix, &row.fields, text, sizeof text, &withName), 1);
        if (row.text != nullptr) {
            EXPECT_STREQ(text, row.text);
        }
        EXPECT_EQ(withName, row.fields.name != nullptr && row.text != nullptr ? 1 : 0);
        OsPrivateName parsed;
        ASSERT_EQ(OsPrivateNameParse(kPrefix, text, &parsed), row.fields.kind);
        EXPECT_EQ(parsed.process, row.fields.process);
        EXPECT_EQ(parsed.serial, row.fields.serial);
        EXPECT_EQ(parsed.file, row.fields.file);
        EXPECT_EQ(parsed.copy, row.fields.copy);
        EXPECT_STREQ(parsed.name, withName == 1 ? row.fields.name : nullptr);
    }
    // Names of files of the user's own are no private names.
    for (const char* other :
         {".rotaline-12-3.away", ".rotaline-012-3.tmp", ".rotaline-1-2.delete-1A.x", ".rotaline-1.log",
          ".rotaline-1-2.move-1.x", "a.log.rotaline-12", ".rotaline-1-2.delete-1a."}) {
        OsPrivateName parsed;
        EXPECT_EQ(OsPrivateNameParse(kPrefix, other, &parsed), kOsNotPrivate) << other;
    }
    EXPECT_EQ(OsIsDeletedOpenFileName(".fuse_hidden0000001a00000002"), 1);
    EXPECT_EQ(OsIsDeletedOpenFileName(".nfs000000000012345600000001"), 1);
    EXPECT_EQ(OsIsDeletedOpenFileName(".nfs-notes.txt"), 0);
    EXPECT_EQ(OsIsDeletedOpenFileName(".fuse_hidden"), 0);
}

// --- One run per folder ------------------------------------------------------------------

int noLocks = 0;  // flock's error; 0: the system's own

int Flock(int file, int operation) { return noLocks != 0 ? Refuse(noLocks) : System().flock(file, operation); }

TEST(FolderLocks, ExclusiveSharedAndReplaced) {
    TempFolder folder, other;
    const OsFileId id = IdOf(folder.Path());
    struct Case {
        int32_t firstExclusive, secondExclusive;
        int32_t second;  // the second lock's outcome while the first is held
    };
    const Case cases[] = {{1, 1, kOsLockBusy}, {1, 0, kOsLockBusy}, {0, 1, kOsLockBusy}, {0, 0, kOsLockHeld}};
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << row.firstExclusive << row.secondExclusive);
        const OsLockResult first = OsFolderLock(folder.Path().c_str(), &id, row.firstExclusive);
        ASSERT_EQ(first.outcome, kOsLockHeld);
        const OsLockResult second = OsFolderLock(folder.Path().c_str(), &id, row.secondExclusive);
        EXPECT_EQ(second.outcome, row.second);
        EXPECT_EQ(second.lock != 0, row.second == kOsLockHeld);
        OsFolderUnlock(second.lock);
        OsFolderUnlock(first.lock);
        const OsLockResult again = OsFolderLock(folder.Path().c_str(), &id, 1);
        EXPECT_EQ(again.outcome, kOsLockHeld) << "given back";
        OsFolderUnlock(again.lock);
    }
    // The path names another folder now than the one the run opened.
    EXPECT_EQ(OsFolderLock(other.Path().c_str(), &id, 1).outcome, kOsLockReplaced);
    // A file system without locks (NFS without its lock service, some FUSE).
    const OsPosixCalls calls{.flock = Flock};
    OsPosixCallsReplace(&calls);
    for (const int error : {ENOLCK, EOPNOTSUPP}) {
        noLocks = error;
        const OsLockResult none = OsFolderLock(folder.Path().c_str(), &id, 1);
        EXPECT_EQ(none.outcome, kOsLockUnsupported);
        EXPECT_EQ(none.detail, error);
        EXPECT_EQ(none.lock, 0);
    }
    noLocks = 0;
    OsPosixCallsReplace(nullptr);
}

// --- A stopped run put right -------------------------------------------------------------

struct Reported {
    int32_t step;
    std::string name;
    std::string putAs;
    int32_t copyStays;
    bool operator==(const Reported&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reported& reported) {
    return out << "{step " << reported.step << ", " << reported.name << ", " << reported.putAs << ", "
               << reported.copyStays << "}";
}

void Collect(void* context, const OsRecovered* recovered) {
    static_cast<std::vector<Reported>*>(context)->push_back(
        {recovered->step, recovered->name != nullptr ? recovered->name : "",
         recovered->putAs != nullptr ? recovered->putAs : "", recovered->copyStays});
}

// Its helpers are public, for the rows of a table to make their folders.
class Recovery : public testing::Test {
  public:
    void TearDown() override { OsFolderClose(source); }

    // The private name of a's file, made of fields for process.
    std::string Private(int32_t kind, uint64_t file, uint64_t copy, const char* name, uint32_t serial = 3) const {
        const OsPrivateName fields = {kind, process, serial, file, copy, name};
        char text[NAME_MAX + 1];
        int32_t withName = 0;
        OsPrivateNameFormat(kPrefix, &fields, text, sizeof text, &withName);
        return text;
    }

    // a.log taken out of reach by a stopped delete or move, its copy's index copy.
    uint64_t TakenAway(int32_t kind, uint64_t copy = 0) {
        const std::string path = from.MakeFile("a.log", "content");
        const uint64_t index = IdOf(path).index;
        fs::rename(path, from.PathOf(Private(kind, index, copy, "a.log")));
        return index;
    }

    // The stopped run's record, which names target as its moves' target.
    void Record(const std::string& lines) {
        const OsPrivateName fields = {kOsPrivateRunRecord, process, 0, 0, 0, nullptr};
        char text[NAME_MAX + 1];
        int32_t withName = 0;
        OsPrivateNameFormat(kPrefix, &fields, text, sizeof text, &withName);
        std::ofstream(from.PathOf(text), std::ios::binary) << lines;
    }

    std::string TargetLine() const {
        const OsFileId id = IdOf(near.Path());
        return "target " + std::to_string(id.volume) + " " + std::to_string(id.index) + " " +
               std::to_string(near.Path().size()) + " " + near.Path() + "\n";
    }

    std::string Reservation(TempFolder& folder, const std::string& name) {
        const std::string path = folder.MakeFile(name);
        chmod(path.c_str(), 0);
        return path;
    }

    std::vector<Reported> Recover(int32_t change = 1, int32_t othersMayRun = 0) {
        OsFileResult opened;
        if (source == nullptr) source = OsFolderOpen(from.Path().c_str(), &opened);
        std::vector<Reported> reports;
        const OsRecovery way = {kPrefix, change, othersMayRun, Collect, &reports};
        EXPECT_EQ(OsFolderRecover(source, &way), 1);
        return reports;
    }

    TempFolder from, near;
    uint32_t process = EndedProcessId();
    OsFolder* source = nullptr;
};

TEST_F(Recovery, EachPrivateNameIsPutRight) {
    struct Case {
        int line;
        const char* what;
        std::function<void(Recovery&)> make;
        std::vector<Reported> reports;
        Entries source;
        Entries target;
    };
    const Entries back = {{"a.log", "content"}};
    const std::string besideName = "a.log.rotaline-" + std::to_string(process);
    const Case cases[] = {
        {__LINE__,
         "a delete's file",
         [](Recovery& r) { r.TakenAway(kOsPrivateDelete); },
         {{kOsRecoveryPutBack, "a.log", "a.log", 0}},
         back,
         {}},
        {__LINE__,
         "a delete's file, its name taken",
         [](Recovery& r) {
             r.TakenAway(kOsPrivateDelete);
             r.from.MakeFile("a.log", "new");
         },
         {{kOsRecoveryPutBack, "a.log", besideName, 0}},
         {{"a.log", "new"}, {besideName, "content"}},
         {}},
        {__LINE__,
         "a delete's file, its name the stopped put-back's reservation",
         [](Recovery& r) {
             r.TakenAway(kOsPrivateDelete);
             r.Reservation(r.from, "a.log");
         },
         {{kOsRecoveryPutBack, "a.log", "a.log", 0}},
         back,
         {}},
        {__LINE__,
         "the reservation of a private name, the file under its own",
         [](Recovery& r) {
             const uint64_t index = IdOf(r.from.MakeFile("a.log", "content")).index;
             r.Reservation(r.from, r.Private(kOsPrivateDelete, index, 0, "a.log"));
         },
         {{kOsRecoveryRemoved, "a.log", "", 0}},
         back,
         {}},
        {__LINE__,
         "a move whose copy is whole",
         [](Recovery& r) {
             const uint64_t copy = IdOf(r.near.MakeFile("a.log", "content")).index;
             r.TakenAway(kOsPrivateMove, copy);
             r.Record(r.TargetLine());
         },
         {{kOsRecoveryFinished, "a.log", "", 0}},
         {},
         back},
        {__LINE__,
         "a move whose copy differs",
         [](Recovery& r) {
             const uint64_t copy = IdOf(r.near.MakeFile("a.log", "conTENT")).index;
             r.TakenAway(kOsPrivateMove, copy);
             r.Record(r.TargetLine());
         },
         {{kOsRecoveryPutBack, "a.log", "a.log", 1}},
         back,
         {{"a.log", "conTENT"}}},
        {__LINE__,
         "a move whose copy is not named, its name reserved",
         [](Recovery& r) {
             r.Reservation(r.near, "a.log");
             r.TakenAway(kOsPrivateMove, 12345);
             r.Record(r.TargetLine());
         },
         {{kOsRecoveryPutBack, "a.log", "a.log", 0}},
         back,
         {}},
        {__LINE__,
         "a move without its run's record",
         [](Recovery& r) {
             const uint64_t copy = IdOf(r.near.MakeFile("a.log", "content")).index;
             r.TakenAway(kOsPrivateMove, copy);
         },
         {{kOsRecoveryPutBack, "a.log", "a.log", 0}},
         back,
         back},
        {__LINE__,
         "a name the record holds",
         [](Recovery& r) {
             const std::string path = r.from.MakeFile("a.log", "content");
             fs::rename(path, r.from.PathOf(r.Private(kOsPrivateDelete, IdOf(path).index, 0, nullptr, 8)));
             r.Record(r.TargetLine() + "name 8 5 a.log\n");
         },
         {{kOsRecoveryPutBack, "a.log", "a.log", 0}},
         back,
         {}},
        {__LINE__,
         "a copy in the making",
         [](Recovery& r) { std::ofstream(r.from.PathOf(r.Private(kOsPrivateTemporary, 0, 0, nullptr))) << "part"; },
         {{kOsRecoveryRemoved, "", "", 0}},
         {},
         {}},
        {__LINE__,
         "a move's copy in the making in its target",
         [](Recovery& r) {
             r.from.MakeFile("a.log", "content");
             std::ofstream(r.near.PathOf(r.Private(kOsPrivateTemporary, 0, 0, nullptr))) << "part";
             r.near.MakeFile(".rotaline-1-1.tmp", "another run's");
             r.Record(r.TargetLine());
         },
         {{kOsRecoveryRemoved, "", "", 0}},
         back,
         {{".rotaline-1-1.tmp", "another run's"}}},
    };
    for (const Case& row : cases) {
        for (const int32_t change : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.what << (change ? "" : ", dry"));
            OsFolderClose(source);
            source = nullptr;
            for (const auto& entry : fs::directory_iterator(from.Path())) fs::remove(entry.path());
            for (const auto& entry : fs::directory_iterator(near.Path())) fs::remove(entry.path());
            row.make(*this);
            const auto everything = [](const std::string& folder) {
                Entries all;  // the run's record too, which goes with the last name of its run
                for (const auto& [name, entry] : Snapshot(folder)) all[name] = entry.content;
                return all;
            };
            const Entries sourceBefore = everything(from.Path());
            const Entries targetBefore = Contents(near.Path());
            EXPECT_EQ(Recover(change), row.reports);
            EXPECT_EQ(everything(from.Path()), change ? row.source : sourceBefore);
            EXPECT_EQ(Contents(near.Path()), change ? row.target : targetBefore);
        }
    }
}

// Where no lock keeps other runs out, the names of a process that lives are
// its own, and are left alone.
TEST_F(Recovery, ALiveRunsNamesAreItsOwn) {
    process = static_cast<uint32_t>(getppid());
    TakenAway(kOsPrivateDelete);
    const Entries before = Contents(from.Path());
    EXPECT_EQ(Recover(1, 1), std::vector<Reported>{});
    EXPECT_EQ(Contents(from.Path()), before);
    process = EndedProcessId();
    TakenAway(kOsPrivateDelete);
    EXPECT_EQ(Recover(1, 1), (std::vector<Reported>{{kOsRecoveryPutBack, "a.log", "a.log", 0}}));
}

}  // namespace
