// The folder scan through the real rotaline program on real folders: its
// whole output, its exit status, and what the folders hold before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "privilege.h"
#include "quarnel/diag.h"
#include "quarnel/file.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "rotaline/actions.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

const std::string kSeparator(1, kOsPathSeparator);

std::string FolderText(const TempFolder& folder) { return folder.Path() + kSeparator; }

std::string Line(const std::string& label, const std::string& when, const std::string& name) {
    return label + " -> " + when + " [" + name + "]\n";
}

std::string Failure(const std::string& name, const std::string& reason) {
    return "FAILED -> [" + name + "] " + reason + "\n";
}

std::string Scan(const std::string& target, const std::string& lines, int moved) {
    return "TARGET -> [" + target + "]\n" + lines + "DONE   -> " + std::to_string(moved) + " moved\n";
}

// Runs the program, expecting a normal end (status 2 after a failure it
// reports, else 0), and returns its output.
std::string Rotate(const std::vector<std::string>& arguments) {
    const ChildResult run = RunTool(arguments);
    EXPECT_EQ(run.status, ExitStatusOf(run.out));
    EXPECT_EQ(run.err, "");
    return run.out;
}

struct Listed {
    std::string name;  // as the listing gives it
    MinuteTime time;
};

// Names as the folder listing gives them.
class Listing : public ChannelTest {
  protected:
    static std::vector<std::string> FileNames(const std::string& path) {
        std::vector<std::string> names;
        FolderEnum* folder = nullptr;
        DirCreate(&folder);
        for (int32_t more = DirFirst(folder, 0, path.c_str()); more; more = DirNext(folder)) {
            char name[kDirPathCapacity];
            DirEntryName(folder, name, sizeof name);
            if (!DirIsFolder(folder)) names.push_back(name);
        }
        DirDestroy(&folder);
        return names;
    }

    // Entries as listed, newest first (every time is a minute of its own).
    static std::vector<Listed> NewestFirst(const std::string& path) {
        std::vector<Listed> listed;
        FolderEnum* folder = nullptr;
        DirCreate(&folder);
        for (int32_t more = DirFirst(folder, 0, path.c_str()); more; more = DirNext(folder)) {
            Listed entry;
            char name[kDirPathCapacity];
            DirEntryName(folder, name, sizeof name);
            DirEntryTime(folder, &entry.time);
            entry.name = name;
            if (!DirIsFolder(folder)) listed.push_back(entry);
        }
        DirDestroy(&folder);
        std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.time > b.time; });
        return listed;
    }
};

// Three files a.log, b.log and c.log, written at 09:00, 10:00 and 11:00 of
// one day, and a target folder.
struct ThreeFiles {
    ThreeFiles() {
        for (const char file : std::string("abc")) {
            SetLocalWriteTime(source.MakeFile(Name(file), "content of " + Name(file)), 2024, 12, 25, 9 + file - 'a', 0);
        }
        before = Snapshot(source.Path());
    }

    static std::string Name(char file) { return std::string(1, file) + ".log"; }

    // The lines of codes such as "Sc Mb Da": SKIP, MOVE or DELETE, and the file.
    static std::string Lines(const std::string& codes) {
        static const char* const kTimes[] = {"12/25/2024 09:00", "12/25/2024 10:00", "12/25/2024 11:00"};
        std::string lines;
        for (std::size_t at = 0; at + 1 < codes.size(); at += 3) {
            const char* label = codes[at] == 'S' ? "SKIP  " : codes[at] == 'M' ? "MOVE  " : "DELETE";
            const char file = codes[at + 1];
            lines += Line(label, kTimes[file - 'a'], Name(file));
        }
        return lines;
    }

    // The files of `files` ("ab") as they were before the run.
    FolderState Originals(const std::string& files) const {
        FolderState state;
        for (const char file : files) state[Name(file)] = before.at(Name(file));
        return state;
    }

    TempFolder source;
    TempFolder target;
    FolderState before;
};

class ThreeFilesTest : public testing::Test, protected ThreeFiles {};

struct RotationCase {
    int line;
    std::vector<std::string> options;
    std::string lines;  // codes as ThreeFiles::Lines reads them
    int moved;
    std::string staying;   // files left in the source
    std::string arriving;  // files found in the target afterwards
};

// Each case runs in test mode first, which must print exactly the lines of
// the real run and change nothing.
TEST(Rotation, KeepsCountFilesAndActsOnTheRest) {
    const RotationCase cases[] = {
        {__LINE__, {"/Count", "2"}, "Sc Sb Ma", 1, "bc", "a"},
        {__LINE__, {"/Count", "2", "/MoveNew"}, "Sa Sb Mc", 1, "ab", "c"},
        {__LINE__, {}, "Sc Mb Ma", 2, "c", "ab"},
        {__LINE__, {"/MoveNew"}, "Sa Mb Mc", 2, "a", "bc"},
        {__LINE__, {"/Count", "5"}, "Sc Sb Sa", 0, "abc", ""},
        {__LINE__, {"/Count", "0"}, "Mc Mb Ma", 3, "", "abc"},
        {__LINE__, {"/Count", "-2"}, "Mc Mb Ma", 3, "", "abc"},
        {__LINE__, {"/Delete"}, "Sc Db Da", 2, "c", ""},
        {__LINE__, {"/JustCopy"}, "Sc Mb Ma", 2, "abc", "ab"},
        {__LINE__, {"/Delete", "/JustCopy"}, "Sc Db Da", 2, "c", ""},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        const ThreeFiles folders;
        std::vector<std::string> arguments = {"/Source", folders.source.Path(), "/Target", folders.target.Path()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const std::string expected = Scan(FolderText(folders.target), ThreeFiles::Lines(c.lines), c.moved);

        std::vector<std::string> dryRun = arguments;
        dryRun.push_back("/Test");
        EXPECT_EQ(Rotate(dryRun), expected);
        EXPECT_EQ(Snapshot(folders.source.Path()), folders.before);
        EXPECT_EQ(Snapshot(folders.target.Path()), FolderState{});

        EXPECT_EQ(Rotate(arguments), expected);
        EXPECT_EQ(Snapshot(folders.source.Path()), folders.Originals(c.staying));
        EXPECT_EQ(Snapshot(folders.target.Path()), folders.Originals(c.arriving));
    }
}

TEST_F(ThreeFilesTest, CopyReplacesAFileOfTheSameNameInTheTarget) {
    target.MakeFile("b.log", "an older copy");
    const std::string expected = Scan(FolderText(target), Lines("Sc Mb Ma"), 2);
    EXPECT_EQ(Rotate({"/Source", source.Path(), "/Target", target.Path(), "/JustCopy"}), expected);
    EXPECT_EQ(Snapshot(source.Path()), before);
    EXPECT_EQ(Snapshot(target.Path()), Originals("ab"));
}

TEST_F(ThreeFilesTest, MoveNeverReplacesAFileInTheTarget) {
    target.MakeFile("a.log", "another file");
    const FolderState targetBefore = Snapshot(target.Path());
    const std::string expected =
        Scan(FolderText(target), Lines("Sc Mb Ma") + Failure("a.log", kRefusalTargetExists), 1);
    EXPECT_EQ(Rotate({"/Source", source.Path(), "/Target", target.Path(), "/Test"}), expected);
    EXPECT_EQ(Rotate({"/Source", source.Path(), "/Target", target.Path()}), expected);
    EXPECT_EQ(Snapshot(source.Path()), Originals("ac"));
    FolderState arrived = targetBefore;
    arrived["b.log"] = before.at("b.log");
    EXPECT_EQ(Snapshot(target.Path()), arrived);
}

// A file's line, then its failure line; nothing in either folder changes.
TEST_F(ThreeFilesTest, MoveOrCopyWithoutAUsableTargetTouchesNothing) {
    const std::string sourceAgain = source.Path() + kSeparator + "." + kSeparator;
    const std::string aFile = target.MakeFile("not-a-folder");
    struct Refusal {
        int line;
        std::vector<std::string> options;
        std::string shown;  // in the TARGET line
        const char* reason;
    };
    const Refusal cases[] = {
        {__LINE__, {}, "", kRefusalNoTarget},  // "." is the current folder: ToolTarget.DotIsTheCurrentFolder
        {__LINE__, {"/Target", target.PathOf("missing")}, target.PathOf("missing") + kSeparator, kRefusalTargetMissing},
        {__LINE__, {"/Target", aFile}, aFile + kSeparator, kRefusalTargetMissing},
        {__LINE__, {"/Target", sourceAgain}, FolderText(source), kRefusalSameFolder},
        {__LINE__, {"/Target", source.Path(), "/JustCopy"}, FolderText(source), kRefusalSameFolder},
    };
    const FolderState targetBefore = Snapshot(target.Path());
    for (const Refusal& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        const std::string lines =
            Lines("Sc Mb") + Failure("b.log", c.reason) + Lines("Ma") + Failure("a.log", c.reason);
        std::vector<std::string> arguments = {"/Source", source.Path()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(Rotate(arguments), Scan(c.shown, lines, 0));
        arguments.push_back("/Test");
        EXPECT_EQ(Rotate(arguments), Scan(c.shown, lines, 0));
        EXPECT_EQ(Snapshot(source.Path()), before);
        EXPECT_EQ(Snapshot(target.Path()), targetBefore);
    }
}

TEST_F(ThreeFilesTest, DeleteNeedsNoTarget) {
    EXPECT_EQ(Rotate({"/Source", source.Path(), "/Delete", "/Count", "2"}), Scan("", Lines("Sc Sb Da"), 1));
    EXPECT_EQ(Snapshot(source.Path()), Originals("bc"));
}

TEST_F(ThreeFilesTest, FoldersAreNeverActedOn) {
    source.MakeFolder("sub");
    TempFolder onlyFolders;
    onlyFolders.MakeFolder("one");
    onlyFolders.MakeFolder("two");
    TempFolder empty;
    const std::string targetText = FolderText(target);
    EXPECT_EQ(Rotate({"/Source", onlyFolders.Path(), "/Target", target.Path(), "/Count", "0"}),
              Scan(targetText, "", 0));
    EXPECT_EQ(Rotate({"/Source", empty.Path(), "/Target", target.Path(), "/Count", "0"}), Scan(targetText, "", 0));
    EXPECT_EQ(Rotate({"/Source", source.Path(), "/Delete", "/Count", "0"}), Scan("", Lines("Dc Db Da"), 3));
    FolderState left = Snapshot(source.Path());
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left["sub"].kind, EntryState::Folder);
    EXPECT_EQ(Snapshot(onlyFolders.Path()).size(), 2u);
}

// Standard output has its one line, as it always had; standard error says
// why: a missing folder, a file and a folder that may not be read differ.
TEST_F(ThreeFilesTest, SourceThatCannotBeListedIsReportedAlone) {
    struct Case {
        int line;
        std::string folder;  // as given, with its separator
        int posixError;
    };
    const Case cases[] = {
        {__LINE__, source.PathOf("missing") + kSeparator, ENOENT},
        {__LINE__, source.PathOf("a.log") + kSeparator, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        const ChildResult run = RunTool({"/Source", c.folder, "/Target", target.Path(), "/Count", "0"});
        EXPECT_EQ(run.out, "Error opening directory '" + c.folder + "'\n");
        const std::string reason = BuiltForWindows() ? ListingFailure(c.folder) : std::strerror(c.posixError);
        EXPECT_EQ(run.err, "rotaline: cannot list '" + c.folder + "': " + reason + "\n");
        EXPECT_EQ(reason.find("system error"), std::string::npos) << "the system has no text for it: " << reason;
        EXPECT_EQ(run.status, 2);
    }
    EXPECT_EQ(Snapshot(source.Path()), before);
    EXPECT_EQ(Snapshot(target.Path()), FolderState{});
}

TEST_F(ThreeFilesTest, SourceThatMayNotBeReadSaysSo) {
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    const std::string closed = source.MakeFolder("closed");
    fs::permissions(source.Path(), fs::perms::all);
    fs::permissions(closed, fs::perms::none);
    const ChildResult run = RunProgramUnprivileged({ToolPath(), "/Source", closed, "/Delete", "/Test"});
    fs::permissions(closed, fs::perms::owner_all);
    EXPECT_EQ(run.out, "Error opening directory '" + closed + kSeparator + "'\n");
    EXPECT_EQ(run.err, "rotaline: cannot list '" + closed + kSeparator + "': " + std::strerror(EACCES) + "\n");
    EXPECT_EQ(run.status, 2);
}

TEST_F(ThreeFilesTest, DotSourceIsTheCurrentFolder) {
    const fs::path saved = fs::current_path();
    fs::current_path(source.Path());
    const std::string output = Rotate({"/Source", ".", "/Target", target.Path()});
    fs::current_path(saved);
    EXPECT_EQ(output, Scan(FolderText(target), Lines("Sc Mb Ma"), 2));
    EXPECT_EQ(Snapshot(source.Path()), Originals("c"));
    EXPECT_EQ(Snapshot(target.Path()), Originals("ab"));
}

// 250 files of one minute span three blocks of records: the newest-first
// order is the reverse of the listing's, the oldest-first order the listing's.
TEST_F(Listing, FilesOfOneMinuteFollowTheListing) {
    TempFolder source;
    TempFolder target;
    for (int i = 0; i < 250; ++i) {
        SetLocalWriteTime(source.MakeFile("f" + std::to_string(i * 7919 % 1000)), 2024, 12, 25, 8, 5);
    }
    const std::vector<std::string> listed = FileNames(source.Path());
    ASSERT_EQ(listed.size(), 250u);
    const auto expected = [&](auto first, auto last) {
        std::string lines;
        for (auto name = first; name != last; ++name) {
            lines += Line(name == first ? "SKIP  " : "MOVE  ", "12/25/2024 08:05", *name);
        }
        return Scan(FolderText(target), lines, 249);
    };
    const std::vector<std::string> base = {"/Source", source.Path(), "/Target", target.Path(), "/Test"};
    std::vector<std::string> oldestFirst = base;
    oldestFirst.push_back("/MoveNew");
    EXPECT_EQ(Rotate(base), expected(listed.rbegin(), listed.rend()));
    EXPECT_EQ(Rotate(oldestFirst), expected(listed.begin(), listed.end()));
}

// Wine makes files about a hundred times slower than Linux: 2,000 there.
TEST(Rotation, TwentyThousandFilesInTestMode) {
    TempFolder source;
    const int kFiles = BuiltForWindows() ? 2000 : 20000;
    for (int i = 0; i < kFiles; ++i) {
        // Made in shuffled order (7919 is prime to the count): fileN is written N minutes after file0.
        const int minute = i * 7919 % kFiles;
        SetUniversalWriteTime(source.MakeFile("file" + std::to_string(minute)), 1700000000LL + minute * 60LL);
    }
    const std::string output = Rotate({"/Source", source.Path(), "/Delete", "/Test"});
    std::vector<std::string> lines;
    for (std::size_t from = 0, to; (to = output.find('\n', from)) != std::string::npos; from = to + 1) {
        lines.push_back(output.substr(from, to - from));
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFiles) + 2);
    EXPECT_EQ(lines.front(), "TARGET -> []");
    EXPECT_EQ(lines.back(), "DONE   -> " + std::to_string(kFiles - 1) + " moved");
    for (int i = 0; i < kFiles; ++i) {
        const std::string& line = lines[1 + static_cast<std::size_t>(i)];
        const std::string name = "[file" + std::to_string(kFiles - 1 - i) + "]";
        ASSERT_EQ(line.substr(0, 6), i == 0 ? "SKIP  " : "DELETE") << "line " << i + 1;
        ASSERT_EQ(line.substr(line.size() - name.size()), name) << "line " << i + 1;
    }
    EXPECT_EQ(Snapshot(source.Path()).size(), static_cast<std::size_t>(kFiles));
}

}  // namespace

namespace {

// A file whose name is given in UTF-8 (on Windows: made with the long-path
// prefix, which keeps trailing dots and blanks and device names as names).
fs::path MakeNamed(const TempFolder& folder, const std::string& name, const std::string& content) {
    const fs::path file = ExactPath(folder.Path()) / std::u8string(name.begin(), name.end());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string TimeText(MinuteTime time) {
    uint8_t hour = 0, minute = 0, month = 0, day = 0, year = 0;
    MinutesToTime(time, &hour, &minute, &month, &day, &year);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d", month + 1, day, year + 1900, hour, minute);
    return text;
}

struct HostileName {
    HostileName(std::string name, bool addressable, std::string shown = "")
        : name(std::move(name)), addressable(addressable), shown(std::move(shown)) {}
    std::string name;   // in UTF-8
    bool addressable;   // on this platform
    std::string shown;  // in the lines, where it is not the name itself
};

// Names that a shell or the command interpreter would split, expand or run,
// and names outside ASCII.
std::vector<HostileName> HostileNames() {
    std::vector<HostileName> names = {
        {"a b.log", true},        {"-x.log", true},     {"$(touch x).log", true}, {"`touch y`.log", true},
        {"semi;colon.log", true}, {"amp&er.log", true}, {"%PATH%.log", true},     {"!x!.log", true},
        {"caret^.log", true},     {"(p),=x.log", true}, {"quote'.log", true},     {"\xC3\xA9.log", true},
    };
    if (BuiltForWindows()) {
        // Not in the ANSI code page, a trailing blank or dot, a device name.
        for (const char* name : {"\xC4\x81.log", "\xE6\x97\xA5\xE6\x9C\xAC.log", "trailing ", "dot.", "CON.txt"}) {
            names.push_back({name, false});
        }
    } else {
        for (const char* name : {"pipe|.log", "star*.log", "what?.log", "dq\".log", "lt<gt>.log", "back\\slash.log",
                                 "trailing ", "dot.", "CON.txt", "\xC4\x81.log", "\xE6\x97\xA5\xE6\x9C\xAC.log"}) {
            names.push_back({name, true});
        }
        names.push_back({"tab\tname", true, "$'tab\\tname'"});
    }
    return names;
}

class HostileNamesTest : public Listing {
  protected:
    void SetUp() override {
        Listing::SetUp();
        names = HostileNames();
        fs::file_time_type when{};
        for (std::size_t i = 0; i < names.size(); ++i) {
            const fs::path file = MakeNamed(source, names[i].name, "content " + std::to_string(i));
            if (i == 0) when = fs::last_write_time(file) - std::chrono::hours(24);
            fs::last_write_time(file, when + std::chrono::minutes(i));  // the last name is the newest
        }
        before = Snapshot(source.Path());
        ASSERT_EQ(before.size(), names.size());
    }

    // The expected output of acting on every file of folder, which holds the
    // names (or, after a run, the addressable ones).
    std::string Expected(const std::string& folder, const std::string& label, const std::string& targetText) {
        std::vector<HostileName> newestFirst(names.rbegin(), names.rend());
        if (folder != source.Path()) std::erase_if(newestFirst, [](const HostileName& n) { return !n.addressable; });
        const std::vector<Listed> listed = NewestFirst(folder);
        EXPECT_EQ(listed.size(), newestFirst.size());
        std::string lines;
        int done = 0;
        for (std::size_t i = 0; i < listed.size() && i < newestFirst.size(); ++i) {
            const std::string& shown = newestFirst[i].shown.empty() ? listed[i].name : newestFirst[i].shown;
            lines += Line(label, TimeText(listed[i].time), shown);
            if (newestFirst[i].addressable) {
                ++done;
            } else {
                lines += Failure(shown, kRefusalUnaddressable);
            }
        }
        return Scan(targetText, lines, done);
    }

    FolderState Only(const FolderState& state, bool addressable) const {
        FolderState kept;
        for (const HostileName& name : names) {
            if (name.addressable == addressable) kept[name.name] = state.at(name.name);
        }
        return kept;
    }

    std::vector<HostileName> names;
    TempFolder source;
    FolderState before;
};

// Each file is acted on as itself, and nothing else happens: no other file
// is touched and nothing a name spells out is run.
TEST_F(HostileNamesTest, EveryNameIsActedOnAsItself) {
    TempFolder copies, moved, workplace;
    const std::string copying = Expected(source.Path(), "MOVE  ", FolderText(copies));
    const std::string moving = Expected(source.Path(), "MOVE  ", FolderText(moved));
    const fs::path saved = fs::current_path();
    fs::current_path(workplace.Path());
    const std::string copyRun =
        Rotate({"/Source", source.Path(), "/Target", copies.Path(), "/JustCopy", "/Count", "0"});
    const std::string moveRun = Rotate({"/Source", source.Path(), "/Target", moved.Path(), "/Count", "0"});
    fs::current_path(saved);

    EXPECT_EQ(copyRun, copying);
    EXPECT_EQ(Snapshot(copies.Path()), Only(before, true));
    EXPECT_EQ(moveRun, moving);
    EXPECT_EQ(Snapshot(moved.Path()), Only(before, true));
    EXPECT_EQ(Snapshot(source.Path()), Only(before, false));
    EXPECT_EQ(Snapshot(workplace.Path()), FolderState{});

    const std::string deleting = Expected(copies.Path(), "DELETE", "");
    EXPECT_EQ(Rotate({"/Source", copies.Path(), "/Delete", "/Count", "0"}), deleting);
    EXPECT_EQ(Snapshot(copies.Path()), FolderState{});
}

}  // namespace

namespace {

// ā.log is listed as a.log in the Windows code page: beside a real a.log of
// the same minute, the name addresses one of two files, so neither is touched.
TEST_F(Listing, NameTheListingGivesApproximatelyIsLeftAlone) {
    if (!BuiltForWindows()) GTEST_SKIP() << "a POSIX listing gives every name exactly";
    TempFolder source, target;
    const fs::path lookAlike = MakeNamed(source, "\xC4\x81.log", "a-macron");
    const fs::path real = MakeNamed(source, "a.log", "a");
    fs::last_write_time(lookAlike, fs::last_write_time(real));
    const FolderState before = Snapshot(source.Path());
    const std::vector<Listed> listed = NewestFirst(source.Path());
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(listed[0].name, "a.log");
    ASSERT_EQ(listed[1].name, "a.log");
    const std::string moving =
        Line("MOVE  ", TimeText(listed[0].time), "a.log") + Failure("a.log", kRefusalUnaddressable);
    EXPECT_EQ(Rotate({"/Source", source.Path(), "/Target", target.Path(), "/Count", "0"}),
              Scan(FolderText(target), moving + moving, 0));
    EXPECT_EQ(Snapshot(source.Path()), before);
    EXPECT_EQ(Snapshot(target.Path()), FolderState{});
}

// Inside double quotes the command interpreter still expands % (and ! where
// delayed expansion is on): such a folder is refused before anything is listed.
TEST_F(ThreeFilesTest, FolderTheInterpreterWouldExpand) {
    const std::string odd = target.MakeFolder("100%PATH%!x!");
    const std::vector<std::string> arguments = {"/Source", source.Path(), "/Target", odd};
    if (!BuiltForWindows()) {
        EXPECT_EQ(Rotate(arguments), Scan(odd + kSeparator, Lines("Sc Mb Ma"), 2));
        EXPECT_EQ(Snapshot(odd), Originals("ab"));
        return;
    }
    ExpectFatal(RunTool(arguments),
                "Folder '" + odd + kSeparator + "' cannot be passed to the command interpreter: it holds % or !\n",
                "actions_win32");
    EXPECT_EQ(Snapshot(source.Path()), before);
    EXPECT_EQ(Snapshot(odd), FolderState{});
}

}  // namespace

namespace {

// The target folder can be read but not written: each move and copy fails
// with the system's reason, and every source file stays as it was.
TEST_F(ThreeFilesTest, UnwritableTargetLeavesEverySourceFile) {
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    fs::permissions(source.Path(), fs::perms::all);
    fs::permissions(target.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string denied = std::strerror(EACCES);
    const std::string lines = Lines("Sc Mb") + Failure("b.log", denied) + Lines("Ma") + Failure("a.log", denied);
    for (const char* option : {"/MoveOld", "/JustCopy"}) {
        SCOPED_TRACE(option);
        const ChildResult run =
            RunProgramUnprivileged({ToolPath(), "/Source", source.Path(), "/Target", target.Path(), option});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, Scan(FolderText(target), lines, 0));
        EXPECT_EQ(Snapshot(source.Path()), before);
        EXPECT_EQ(Snapshot(target.Path()), FolderState{});
    }
}

}  // namespace

namespace {

// A file that another process holds with no sharing cannot be taken out of
// reach: it is left alone, with the system's reason.
TEST_F(ThreeFilesTest, FileAnotherProcessHoldsIsLeftAlone) {
    ChildResult run;
    {
        const ExclusiveOpen held(source.PathOf("b.log"));
        if (!held.Held()) GTEST_SKIP() << "POSIX has no lock that keeps another process from deleting a file";
        run = RunTool({"/Source", source.Path(), "/Delete"});
    }
    EXPECT_EQ(run.status, 2);
    const std::string failure = Failure("b.log", "Permission denied");
    EXPECT_EQ(run.out, Scan("", Lines("Sc Db") + failure + Lines("Da"), 1)) << run.err;
    EXPECT_EQ(Snapshot(source.Path()), Originals("bc"));
}

}  // namespace
