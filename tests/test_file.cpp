// The folder enumerator on real temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "channel.h"
#include "child.h"
#include "codepages.h"
#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "privilege.h"
#include "quarnel/diag.h"
#include "quarnel/file.h"
#include "quarnel/file_internal.h"
#include "quarnel/memory.h"
#include "quarnel/pool.h"

namespace {

struct Entry {
    std::string name;
    int32_t folder;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) { return out << e.name << (e.folder ? "/" : ""); }

class FolderEnumTest : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        DirCreate(&folder);
    }
    void TearDown() override {
        if (folder != nullptr) DirDestroy(&folder);
        ChannelTest::TearDown();
    }

    // Every entry of a listing, in the order given; empty when it cannot be opened.
    std::vector<Entry> List(int32_t patternFlag, const std::string& path) {
        std::vector<Entry> entries;
        for (int32_t more = DirFirst(folder, patternFlag, path.c_str()); more; more = DirNext(folder)) {
            char name[kDirPathCapacity];
            DirEntryName(folder, name, sizeof name);
            entries.push_back({name, DirIsFolder(folder)});
        }
        DirClose(folder);
        return entries;
    }

    // DirEntryTime of the entry name of the folder path; -1 when not found.
    int32_t ReadTime(const std::string& path, const std::string& name, MinuteTime* time) {
        int32_t result = -1;
        for (int32_t more = DirFirst(folder, 0, path.c_str()); more; more = DirNext(folder)) {
            char found[kDirPathCapacity];
            DirEntryName(folder, found, sizeof found);
            if (found == name) result = DirEntryTime(folder, time);
        }
        DirClose(folder);
        return result;
    }

    MinuteTime TimeOf(const std::string& path, const std::string& name) {
        MinuteTime time = -1;
        EXPECT_EQ(ReadTime(path, name, &time), 1);
        return time;
    }

    FolderEnum* folder = nullptr;
    TempFolder temp;
};

// The entries come in the file system's own order: "." and ".." lead on many
// file systems, but ext4's hashed folders put them anywhere.
TEST_F(FolderEnumTest, ListsEveryEntryWithTheDotFolders) {
    temp.MakeFile("a.txt");
    temp.MakeFile("b.log");
    temp.MakeFolder("sub");
    for (const std::string& path : {temp.Path(), temp.Path() + kOsPathSeparator}) {
        SCOPED_TRACE(path);
        const std::vector<Entry> entries = List(0, path);
        std::map<std::string, int32_t> found;
        for (const Entry& entry : entries) found[entry.name] = entry.folder;
        EXPECT_EQ(entries.size(), found.size()) << "no entry twice";
        EXPECT_EQ(found, (std::map<std::string, int32_t>{{".", 1}, {"..", 1}, {"a.txt", 0}, {"b.log", 0}, {"sub", 1}}));
    }
}

// Under code page 932 a folder may end in so (0x83 0x5C), whose trail byte is
// '\\' by itself: the listing still adds its separator.
TEST_F(FolderEnumTest, FolderEndingInATrailByteOfCodePage932) {
    if (const std::string reason = CodePageSkipReason(932); !reason.empty()) GTEST_SKIP() << reason;
    const std::u8string so = u8"dst\u30BD";
    std::filesystem::create_directory(ExactPath(temp.Path()) / so);
    TempFolder unused;
    std::filesystem::copy_file(unused.MakeFile("a.log"), ExactPath(temp.Path()) / so / "a.log");
    const std::vector<Entry> entries = List(0, temp.Path() + "\\dst\x83\x5C");
    EXPECT_NE(std::find(entries.begin(), entries.end(), Entry{"a.log", 0}), entries.end());
}

// Each attribute bit of the system gives its own flag, and no other bit does.
TEST(DirFlagsOf, EachAttributeItsOwnFlag) {
    struct Case {
        int line;
        uint32_t attributes;
        uint32_t flags;
    };
    const Case cases[] = {
        {__LINE__, 0x00, 0},
        {__LINE__, kOsAttributeDirectory, kDirFolder},   // 0x10 gives 0x01
        {__LINE__, kOsAttributeSystem, kDirSystem},      // 0x04 gives 0x02
        {__LINE__, kOsAttributeReadOnly, kDirReadOnly},  // 0x01 gives 0x04
        {__LINE__, kOsAttributeHidden, kDirHidden},      // 0x02 gives 0x08
        {__LINE__, kOsAttributeArchive, kDirArchive},    // 0x20 gives 0x10
        {__LINE__, 0x37, 0x1F},
        {__LINE__, 0xFFFFFFC8, 0},  // every other bit is ignored
    };
    static_assert(kOsAttributeDirectory == 0x10 && kOsAttributeSystem == 0x04 && kOsAttributeReadOnly == 0x01 &&
                  kOsAttributeHidden == 0x02 && kOsAttributeArchive == 0x20);
    static_assert(kDirFolder == 0x01 && kDirSystem == 0x02 && kDirReadOnly == 0x04 && kDirHidden == 0x08 &&
                  kDirArchive == 0x10);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        EXPECT_EQ(DirFlagsOf(c.attributes), c.flags);
    }
}

TEST_F(FolderEnumTest, MissingFolderOpensNothing) {
    EXPECT_EQ(DirFirst(folder, 0, temp.PathOf("missing").c_str()), 0);
    EXPECT_EQ(DirNext(folder), 0);
    EXPECT_EQ(DirClose(folder), 1);
    EXPECT_EQ(DirClose(folder), 1) << "closing twice is harmless";
    EXPECT_EQ(DirDestroy(&folder), 1);
    EXPECT_EQ(folder, nullptr);
}

TEST_F(FolderEnumTest, PatternFlagListsMatchesOnly) {
    temp.MakeFile("a.log");
    temp.MakeFile("b.txt");
    temp.MakeFile("c.log");
    temp.MakeFile("log");
    const std::string pattern = temp.PathOf("*.log");
    std::vector<Entry> matches = List(1, pattern);
    std::sort(matches.begin(), matches.end(), [](const Entry& x, const Entry& y) { return x.name < y.name; });
    EXPECT_EQ(matches, (std::vector<Entry>{{"a.log", 0}, {"c.log", 0}}));
    EXPECT_EQ(List(1, temp.PathOf("?.txt")), (std::vector<Entry>{{"b.txt", 0}}));
    EXPECT_TRUE(List(1, temp.PathOf("*.none")).empty()) << "nothing matches";
    EXPECT_TRUE(List(0, pattern).empty()) << "without the flag the pattern gets a separator and * appended";
}

// A path is listed whole or not at all: a cut one would name another folder,
// or a pattern that matches other files.
TEST_F(FolderEnumTest, LongestPathIsListedWholeAndALongerOneNotAtAll) {
    if (BuiltForWindows()) GTEST_SKIP() << "the ANSI calls keep paths within MAX_PATH";
    const std::string longest = temp.MakeFolderOfLength(kDirPathCapacity - 1);
    std::ofstream(longest + "/x.log") << "x";
    EXPECT_EQ(List(0, longest).size(), 3u) << "., .. and x.log";
    EXPECT_TRUE(List(0, longest + "/").empty());
    const std::string shorter = temp.MakeFolderOfLength(kDirPathCapacity - 4);
    std::ofstream(shorter + "/xa") << "xa";
    EXPECT_EQ(List(1, shorter + "/x?").size(), 1u);
    EXPECT_TRUE(List(1, shorter + "/x?zz").empty()) << "cut to 319 characters, it would match xa";
}

TEST_F(FolderEnumTest, NameIsCutToTheCapacity) {
    temp.MakeFile("abcdef");
    for (int32_t more = DirFirst(folder, 1, temp.PathOf("abcdef").c_str()); more; more = DirNext(folder)) {
        char name[4];
        DirEntryName(folder, name, sizeof name);
        EXPECT_STREQ(name, "abc");
    }
}

TEST_F(FolderEnumTest, LastWriteTimeInLocalMinutes) {
    struct Case {
        int year, month, day, hour, minute;
        uint32_t yearsSince1900;
    };
    const Case cases[] = {{1999, 12, 31, 23, 59, 99}, {2024, 2, 29, 8, 5, 124}, {1970, 1, 1, 0, 0, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        const std::string file = temp.MakeFile("dated");
        SetLocalWriteTime(file, c.year, c.month, c.day, c.hour, c.minute);
        MinuteTime expected = 0;
        TimeToMinutes(&expected, c.hour, c.minute, c.month - 1, c.day, c.yearsSince1900);
        EXPECT_EQ(TimeOf(temp.Path(), "dated"), expected);
    }
}

// A MinuteTime holds 31 December 1969, 00:00 to 31 December 2155, 23:59.
// A time outside cannot be converted: the scan then dates the file 0 and
// orders it as the oldest, never at a wrapped place.
TEST_F(FolderEnumTest, TimeOutsideTheMinuteRangeCannotBeConverted) {
    struct Case {
        int line;
        int year, month, day, hour, minute;
        int32_t result;
        MinuteTime time;  // 7: untouched
    };
    const Case cases[] = {
        {__LINE__, 1969, 12, 31, 0, 0, 1, 0},   {__LINE__, 2155, 12, 31, 23, 59, 1, 97829279},
        {__LINE__, 1969, 12, 30, 23, 59, 0, 7}, {__LINE__, 1969, 1, 31, 12, 0, 0, 7},
        {__LINE__, 1960, 6, 1, 12, 0, 0, 7},    {__LINE__, 2156, 1, 1, 0, 0, 0, 7},
        {__LINE__, 2300, 1, 1, 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        SetLocalWriteTime(temp.MakeFile("dated"), c.year, c.month, c.day, c.hour, c.minute);
        MinuteTime time = 7;
        EXPECT_EQ(ReadTime(temp.Path(), "dated", &time), c.result);
        EXPECT_EQ(time, c.time);
    }
}

TEST_F(FolderEnumTest, EntryQueriesBeforeAnyListingReadAnEmptyEntry) {
    char name[8] = "x";
    MinuteTime time = 7;
    EXPECT_EQ(DirEntryName(folder, name, sizeof name), 1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(DirIsFolder(folder), 0);
    EXPECT_EQ(DirEntryTime(folder, &time), 0) << "a zero file time lies in 1601";
    EXPECT_EQ(time, 7);
}

TEST_F(FolderEnumTest, SymbolicLinks) {
    if (BuiltForWindows()) GTEST_SKIP() << "symbolic links are a POSIX listing case";
    const std::string target = temp.MakeFile("target");
    SetLocalWriteTime(target, 2020, 5, 6, 7, 8);
    temp.MakeFolder("folder");
    std::filesystem::create_symlink(target, temp.PathOf("to-file"));
    std::filesystem::create_directory_symlink(temp.PathOf("folder"), temp.PathOf("to-folder"));
    std::filesystem::create_symlink(temp.PathOf("gone"), temp.PathOf("dangling"));
    SetLocalWriteTime(temp.PathOf("dangling"), 2021, 1, 2, 3, 4);
    std::map<std::string, int32_t> kinds;
    for (const Entry& e : List(0, temp.Path())) kinds[e.name] = e.folder;
    EXPECT_EQ(kinds["to-file"], 0);
    EXPECT_EQ(kinds["to-folder"], 1);
    EXPECT_EQ(kinds["dangling"], 0);
    MinuteTime targetTime = 0;
    MinuteTime linkTime = 0;
    TimeToMinutes(&targetTime, 7, 8, 4, 6, 120);
    TimeToMinutes(&linkTime, 3, 4, 0, 2, 121);
    EXPECT_EQ(TimeOf(temp.Path(), "to-file"), targetTime) << "a link to a file has its target's time";
    EXPECT_EQ(TimeOf(temp.Path(), "dangling"), linkTime) << "a dangling link has its own time";
}

// The program runs this test a second time in a ctest entry of its own with
// TZ=JST-9: 2024-07-01 12:00 UTC is 21:00 in Tokyo. (A zone without daylight
// saving: Windows converts file times with today's daylight-saving state, so
// any other zone would make the result depend on the day the test runs.)
TEST_F(FolderEnumTest, LastWriteTimeFollowsTheLocalZone) {
    const char* zone = std::getenv("TZ");
    if (zone == nullptr || std::string(zone) != "JST-9") GTEST_SKIP() << "needs TZ=JST-9 (its own ctest entry)";
    SetUniversalWriteTime(temp.MakeFile("noon"), 1719835200);
    MinuteTime expected = 0;
    TimeToMinutes(&expected, 21, 0, 6, 1, 124);
    EXPECT_EQ(TimeOf(temp.Path(), "noon"), expected);
}

// The UTC write time to the nanosecond (Windows keeps 100 ns steps), before
// 1970 as well; its local minute is the one DirEntryTime gives.
TEST_F(FolderEnumTest, WriteTimeInUtcToTheNanosecond) {
    struct Case {
        int line;
        long long seconds;
        long nanoseconds;
    };
    const Case cases[] = {{__LINE__, 1797999912, 123456789},
                          {__LINE__, 0, 99},
                          {__LINE__, -2, 500000000},
                          {__LINE__, 4102444800, 999999999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        const std::string name = "f" + std::to_string(c.line);
        SetUniversalWriteTime(temp.MakeFile(name), c.seconds, c.nanoseconds);
        char listed[kDirPathCapacity] = "";
        int32_t more = DirFirst(folder, 0, temp.Path().c_str());
        while (more == 1 && DirEntryName(folder, listed, sizeof listed) == 1 && name != listed) more = DirNext(folder);
        ASSERT_EQ(more, 1);
        DirWriteTime written{};
        ASSERT_EQ(DirEntryWriteTime(folder, &written), 1);
        EXPECT_EQ(written.known, 1);
        EXPECT_EQ(written.seconds, c.seconds);
        EXPECT_EQ(written.nanoseconds, BuiltForWindows() ? c.nanoseconds / 100 * 100 : c.nanoseconds);
        MinuteTime listedMinute = -1;
        MinuteTime fromUtc = -2;
        const int32_t known = DirEntryTime(folder, &listedMinute);
        EXPECT_EQ(DirWriteTimeMinutes(&written, &fromUtc), known);
        if (known == 1) {
            EXPECT_EQ(fromUtc, listedMinute);
        }
        DirClose(folder);
    }
}

// --- Stops, each in a child ------------------------------------------------------------------

CHILD_SCENARIO(FileDestroyTwice) {
    StartTestChannelAndMemory();
    FolderEnum* folder = nullptr;
    DirCreate(&folder);
    DirDestroy(&folder);
    DirDestroy(&folder);
}

CHILD_SCENARIO(FileGivenAPool) {
    StartTestChannelAndMemory();
    MemPool* pool = nullptr;
    PoolCreate(&pool, "winmain", 1);
    ReportAddress(pool);
    DirNext(reinterpret_cast<FolderEnum*>(pool));
}

// Lists the folder given as the scenario's argument, one line per entry: the
// name, DirIsFolder and DirEntryTime's result.
CHILD_SCENARIO(FileListFolder) {
    StartTestChannelAndMemory();
    FolderEnum* folder = nullptr;
    DirCreate(&folder);
    for (int32_t more = DirFirst(folder, 0, ChildArguments().at(0).c_str()); more; more = DirNext(folder)) {
        char name[kDirPathCapacity];
        DirEntryName(folder, name, sizeof name);
        MinuteTime time = 0;
        const int32_t converted = DirEntryTime(folder, &time);
        DiagPrint("%s %d %d\n", name, DirIsFolder(folder), converted);
    }
    DirDestroy(&folder);
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A folder that may be read but not searched gives its entries, but no
// status of any of them: folders stay folders all the same, and no time can
// be converted. Root passes every permission check, so the listing runs as
// an unprivileged user.
TEST(FolderEnumChild, FoldersStayFoldersWhereTheirStatusCannotBeRead) {
    if (BuiltForWindows()) GTEST_SKIP() << "a folder that can be read but not searched is a POSIX mode";
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    namespace fs = std::filesystem;
    TempFolder temp;
    fs::permissions(temp.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const std::string locked = temp.MakeFolder("locked");
    temp.MakeFile("locked/a.txt");
    temp.MakeFolder("locked/sub");
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(locked, readOnly);
    const ChildResult child = RunChildUnprivileged("FileListFolder", {locked});
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(SortedLines(child.out), (std::vector<std::string>{". 1 0", ".. 1 0", "a.txt 0 0", "sub 1 0"}));
}

TEST(FolderEnumChild, Stops) {
    ExpectFatal(RunChild("FileDestroyTwice"), "Pointer is NULL\n", "file");
    const ChildResult child = RunChild("FileGivenAPool");
    ExpectFatal(child, "Struct mismatch pointer (0x" + ReportedAddressText(child) + ":pool != file)\n", "file");
}

}  // namespace
