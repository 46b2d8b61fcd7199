// The plan's format: what the writer writes, that the reader gives it back
// whole however the bytes arrive, and that the reader takes nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"
#include "quarnel/os/os.h"
#include "quarnel/sha256.h"
#include "rotaline/plan_format.h"

namespace {

const OsCodePage& Page() { return *OsAnsiCodePage(); }

// A plan's header as a run writes one: every field set.
PlanHeader FullHeader() {
    PlanHeader header{};
    header.options.Count = -3;
    header.options.Order = kOrderMoveNew;
    header.options.JustCopy = 1;
    header.options.Test = 1;
    header.options.Age = 14;
    header.options.KeepSize = 10737418240u;
    header.options.Compress = 1;
    header.options.Level = 3;
    std::string source = BuiltForWindows() ? "logs\\" : "logs/";
    std::string target = BuiltForWindows() ? "C:\\old 'one'\\" : "/srv/old 'one'/";
    snprintf(header.options.Source, sizeof header.options.Source, "%s", source.c_str());
    snprintf(header.options.Target, sizeof header.options.Target, "%s", target.c_str());
    snprintf(header.options.Match, sizeof header.options.Match, "*.log");
    snprintf(header.sourceFolder, sizeof header.sourceFolder, "%s",
             BuiltForWindows() ? "C:\\srv\\logs\\" : "/srv/logs/");
    snprintf(header.targetFolder, sizeof header.targetFolder, "%s", target.c_str());
    header.sourceId = {2049, 1835011};
    header.time = 1798000000;
    header.codePage = Page().number;
    return header;
}

struct Entry {
    PlanVerdict verdict;
    std::string reason;
    OsFileId id;
    uint64_t size;
    DirWriteTime written;
    std::string name;
    bool operator==(const Entry& other) const {
        return verdict == other.verdict && reason == other.reason && id.volume == other.id.volume &&
               id.index == other.id.index && size == other.size && written.known == other.written.known &&
               written.seconds == other.written.seconds && written.nanoseconds == other.written.nanoseconds &&
               name == other.name;
    }
};

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << entry.verdict << " [" << entry.reason << "] " << entry.id.volume << ":" << entry.id.index << " "
               << entry.size << " " << entry.written.seconds << "." << entry.written.nanoseconds << "/"
               << entry.written.known << " [" << entry.name << "]";
}

std::string EntryText(const Entry& entry) {
    const PlanEntry planned{entry.verdict, entry.verdict == kVerdictFailed ? entry.reason.c_str() : nullptr,
                            entry.id,      entry.size,
                            entry.written, entry.name.c_str()};
    char line[kPlanLineCapacity];
    const int32_t length = PlanEntryLine(&planned, Page(), line);
    return std::string(line, static_cast<std::size_t>(length));
}

std::string ChecksumOf(const std::string& text) {
    uint8_t digest[kSha256Size];
    Sha256Of(text.data(), text.size(), digest);
    char line[kPlanLineCapacity];
    return std::string(line, static_cast<std::size_t>(PlanChecksumLine(digest, line)));
}

std::string HeaderText(const PlanHeader& header) {
    std::string text;
    PlanHeaderLines(
        &header, Page(),
        [](void* context, const char* line, int32_t length) {
            static_cast<std::string*>(context)->append(line, static_cast<std::size_t>(length));
        },
        &text);
    return text;
}

std::string PlanText(const PlanHeader& header, const std::vector<Entry>& entries) {
    std::string text = HeaderText(header);
    for (const Entry& entry : entries) text += EntryText(entry);
    return text + ChecksumOf(text);
}

struct ReadBack {
    PlanReadStatus status;
    int32_t line;
    std::string problem;
    PlanHeader header;
    std::vector<Entry> entries;
};

ReadBack Read(const std::string& text, std::size_t piece = std::string::npos) {
    static ReadBack result;
    result = ReadBack{};
    static PlanReader reader;
    PlanReaderBegin(
        &reader, &Page(),
        [](void*, const PlanEntry* entry, int32_t) {
            result.entries.push_back({entry->verdict, entry->reason != nullptr ? entry->reason : "", entry->id,
                                      entry->size, entry->written, entry->name});
        },
        nullptr);
    PlanReadStatus status = kPlanReading;
    for (std::size_t at = 0; at < text.size() && status == kPlanReading; at += piece) {
        status = PlanReadBytes(&reader, text.data() + at, std::min(piece, text.size() - at));
    }
    if (status == kPlanReading) status = PlanReadEnd(&reader);
    result.status = status;
    result.line = reader.line;
    result.problem = reader.problem != nullptr ? reader.problem : "";
    result.header = reader.header;
    return result;
}

// The names a listing of this platform can give, each of the kinds that
// must be quoted.
std::vector<std::string> TrickyNames() {
    std::vector<std::string> names = {"app.log", " lead.log", "it's.log", "caf\xc3\xa9.log", "x\x1b[2J.log"};
    if (!BuiltForWindows()) {
        for (const char* name : {"tab\there", "trail ", "back\\slash", "quote\"d", "line\nend", "$'already'"}) {
            names.push_back(name);
        }
    }
    return names;
}

std::vector<Entry> SomeEntries() {
    std::vector<Entry> entries;
    const DirWriteTime times[] = {{1797999912, 123456789, 1}, {-2, 500000000, 1}, {-5, 0, 1}, {0, 0, 0}, {0, 0, 1}};
    int32_t n = 0;
    for (const std::string& name : TrickyNames()) {
        const PlanVerdict verdict = n % 3 == 0 ? kVerdictSkip : n % 3 == 1 ? kVerdictCopy : kVerdictFailed;
        entries.push_back({verdict,
                           verdict == kVerdictFailed ? "a file of that name is already in the target folder" : "",
                           n % 4 == 0 ? OsFileId{} : OsFileId{UINT64_MAX, 1835020u + n}, n == 1 ? UINT64_MAX : 14u * n,
                           times[n % 5], name});
        ++n;
    }
    return entries;
}

TEST(PlanFormat, LinesAreWrittenAsDocumented) {
    EXPECT_EQ(EntryText({kVerdictMove, "", {2049, 1835021}, 0, {1797900000, 5, 1}, "app-1220.log"}),
              "MOVE\t2049:1835021\t0\t1797900000.000000005\tapp-1220.log\n");
    EXPECT_EQ(EntryText({kVerdictFailed, "no target folder: name one with /TARGET", {}, 7, {-2, 500000000, 1}, "it's"}),
              "FAILED\tno target folder: name one with /TARGET\t-\t7\t-1.500000000\t$'it\\'s'\n");
    EXPECT_EQ(EntryText({kVerdictSkip, "", {1, 2}, 3, {}, " x\x7f"}), "SKIP\t1:2\t3\t-\t$' x\\177'\n");
    EXPECT_EQ(EntryText({kVerdictSkip, "", {1, 2}, 3, {5, 0, 1}, "trail "}), "SKIP\t1:2\t3\t5.000000000\t$'trail '\n");
    PlanHeader header{};
    header.options.Count = 1;
    header.options.Test = 1;
    snprintf(header.sourceFolder, sizeof header.sourceFolder, "/srv/logs/");
    header.sourceId = {2049, 1835011};
    header.time = 1798000000;
    header.codePage = 1252;
    EXPECT_EQ(HeaderText(header),
              "rotaline-plan\t1\n"
              "option\t/SOURCE\t\n"
              "option\t/COUNT\t1\n"
              "option\t/MOVEOLD\n"
              "option\t/TEST\n"
              "source\t/srv/logs/\t2049:1835011\n"
              "target\t\t-\n"
              "time\t1798000000\n"
              "codepage\t1252\n");
    // A run with /COMPRESS writes a plan of version 2, its level where given.
    header.options.Compress = 1;
    header.options.Level = 9;
    const std::string compressed =
        "rotaline-plan\t2\n"
        "option\t/SOURCE\t\n"
        "option\t/COUNT\t1\n"
        "option\t/MOVEOLD\n"
        "option\t/TEST\n"
        "option\t/COMPRESS\n"
        "option\t/LEVEL\t9\n"
        "source\t";
    EXPECT_EQ(HeaderText(header).substr(0, compressed.size()), compressed);
    // What sha256sum prints for the same bytes.
    EXPECT_EQ(ChecksumOf("rotaline-plan\t1\n"),
              "sha256\t0dffe5e9cc25855a6995362f086a77ea60054e60fbb7a15ffa3c01fbd17f82eb\n");
}

TEST(PlanFormat, ReaderGivesBackWhatWasWrittenInAnyPieces) {
    const PlanHeader header = FullHeader();
    const std::vector<Entry> entries = SomeEntries();
    const std::string text = PlanText(header, entries);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{13}, std::string::npos}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        const ReadBack read = Read(text, piece);
        ASSERT_EQ(read.status, kPlanComplete) << read.line << ": " << read.problem;
        EXPECT_EQ(read.entries, entries);
        EXPECT_EQ(HeaderText(read.header), HeaderText(header));
        EXPECT_STREQ(read.header.options.Target, header.options.Target);
        EXPECT_EQ(read.header.options.KeepSize, header.options.KeepSize);
        EXPECT_EQ(read.header.sourceId.index, header.sourceId.index);
        EXPECT_EQ(read.header.targetId.index, 0u);
    }
}

// A folder is written whole up to the actions' capacity, in the $'...' form
// where it holds backslashes (every Windows folder), or not at all: a folder
// whose quoted form would not fit is refused, never written cut.
TEST(PlanFormat, LongFoldersAreWrittenWholeOrNotAtAll) {
    struct Case {
        int line;
        std::string folder;
        bool written;
    };
    const std::string segment = std::string(9, 'a') + "\\";  // ten bytes, eleven quoted
    std::string quotedFits;                                  // 1010 bytes, 1114 quoted
    for (int i = 0; i < 101; ++i) quotedFits += segment;
    const Case cases[] = {
        {__LINE__, "/" + std::string(kPlanFolderCapacity - 3, 'a') + "/", true},  // 1023 bytes, none quoted
        {__LINE__, quotedFits, true},
        {__LINE__, std::string(640, '\\'), false},  // 1283 bytes quoted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        PlanHeader header = FullHeader();
        snprintf(header.sourceFolder, sizeof header.sourceFolder, "%s", c.folder.c_str());
        const std::string text = HeaderText(header);
        EXPECT_EQ(text.find("\nsource\t") != std::string::npos, c.written);
        if (!c.written) continue;
        const ReadBack read = Read(PlanText(header, {}));
        ASSERT_EQ(read.status, kPlanComplete) << read.line << ": " << read.problem;
        EXPECT_EQ(read.header.sourceFolder, c.folder);
    }
}

// The plan with line `index` (from 0) replaced by `line` and, with reseal,
// its checksum made again.
std::string WithLine(const std::string& text, std::size_t index, const std::string& line, bool reseal = true) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    if (index < lines.size()) lines[index] = line;
    std::string result;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) result += lines[i];
    return reseal ? result + ChecksumOf(result) : result + lines.back();
}

TEST(PlanFormat, ReaderTakesNothingButWhatTheWriterWrites) {
    PlanHeader header{};
    header.options.Count = 2;
    header.options.Test = 1;
    snprintf(header.options.Target, sizeof header.options.Target, "old/");
    snprintf(header.sourceFolder, sizeof header.sourceFolder, "/srv/logs/");
    header.sourceId = {2049, 11};
    header.time = 1798000000;
    header.codePage = Page().number;
    const std::vector<Entry> entries = {{kVerdictSkip, "", {2049, 20}, 14, {1797999912, 0, 1}, "app.log"},
                                        {kVerdictMove, "", {2049, 21}, 0, {1797900000, 0, 1}, "app-1220.log"}};
    const std::string plan = PlanText(header, entries);
    // Line indexes (from 0) of this plan: 0 format, 1 to 5 options (/TARGET,
    // /SOURCE, /COUNT, /MOVEOLD, /TEST), 6 source, 7 target, 8 time, then the
    // code page's on Windows; the files follow, then the checksum.
    const std::size_t files = BuiltForWindows() ? 10 : 9;
    const std::size_t checksum = files + 2;
    const int32_t fileLine = static_cast<int32_t>(files) + 1;  // as the reader counts, from 1
    const std::string notWritten = "it is not written as a run writes it";
    std::string longest = "SKIP\t2049:20\t14\t1797999912.000000000\t";
    longest += std::string(static_cast<std::size_t>(kPlanLineCapacity - 2) - longest.size(), 'a');
    struct Case {
        int line;
        std::string text;
        PlanReadStatus status;
        int32_t atLine = 0;
        std::string problem = "";
    };
    const Case cases[] = {
        {__LINE__, plan, kPlanComplete, 0},
        // Not a plan, or not one of this version.
        {__LINE__, "", kPlanNotThisVersion},
        {__LINE__, "hello\n", kPlanNotThisVersion},
        {__LINE__, std::string("rotaline-plan\t1\0\n", 17), kPlanNotThisVersion},
        {__LINE__, std::string(3000, 'x'), kPlanNotThisVersion},
        {__LINE__, WithLine(plan, 0, "rotaline-plan\t3\n"), kPlanNotThisVersion},
        {__LINE__, WithLine(plan, 0, "rotaline-plan\t0\n"), kPlanNotThisVersion},
        // A plan holds /COMPRESS exactly when it is of version 2.
        {__LINE__, WithLine(plan, 0, "rotaline-plan\t2\n"), kPlanMalformed, 7,
         "its options are not those of a plan of the version its first line gives"},
        {__LINE__, WithLine(plan, 5, "option\t/TEST\noption\t/COMPRESS\n"), kPlanMalformed, 8,
         "its options are not those of a plan of the version its first line gives"},
        {__LINE__, WithLine(WithLine(plan, 0, "rotaline-plan\t2\n"), 5, "option\t/TEST\noption\t/LEVEL\t5\n"),
         kPlanMalformed, 7, notWritten},
        {__LINE__, WithLine(WithLine(plan, 0, "rotaline-plan\t2\n"), 5, "option\t/TEST\noption\t/COMPRESS\n"),
         kPlanComplete},
        // An edit that leaves every line well formed: the checksum tells.
        {__LINE__, WithLine(plan, files + 1, "SKIP\t2049:21\t0\t1797900000.000000000\tapp-1220.log\n", false),
         kPlanChecksumWrong},
        {__LINE__, WithLine(plan, checksum, "sha256\t" + std::string(64, '0') + "\n", false), kPlanChecksumWrong},
        // Lines that no run writes, the checksum made to match.
        {__LINE__, WithLine(plan, files, "SKIP\t2049:20\t014\t1797999912.000000000\tapp.log\n"), kPlanMalformed,
         fileLine, notWritten},
        {__LINE__, WithLine(plan, files, "SKIP\t2049:20\t14\t1797999912.000000000\t$'app.log'\n"), kPlanMalformed,
         fileLine, notWritten},
        {__LINE__, WithLine(plan, files, "SKIP\t0:0\t14\t1797999912.000000000\tapp.log\n"), kPlanMalformed, fileLine,
         "its identity, size, time or name is none a run writes"},
        {__LINE__, WithLine(plan, files, "SKIP\t2049:20\t14\t-0.000000000\tapp.log\n"), kPlanMalformed, fileLine,
         notWritten},
        {__LINE__, WithLine(plan, files, "SKIP\t2049:20\t14\t1797999912.0\tapp.log\n"), kPlanMalformed, fileLine,
         "its identity, size, time or name is none a run writes"},
        {__LINE__, WithLine(plan, files, "SKIP\t2049:20\t14\t1797999912.000000000\t../app.log\n"), kPlanMalformed,
         fileLine, "its identity, size, time or name is none a run writes"},
        {__LINE__, WithLine(plan, files, "SKIP\t2049:20\t14\t1797999912.000000000\t$'a\\x41'\n"), kPlanMalformed,
         fileLine, "its identity, size, time or name is none a run writes"},
        {__LINE__, WithLine(plan, files, "SKIP\t2049:20\t14\t1797999912.000000000\t$'a\\000'\n"), kPlanMalformed,
         fileLine, "its identity, size, time or name is none a run writes"},
        {__LINE__, WithLine(plan, files, "SKIP\t2049:20\t14\t1797999912.000000000\tapp.log\textra\n"), kPlanMalformed,
         fileLine, "it has not the fields of a file's line"},
        {__LINE__, WithLine(plan, files, "DELETE\t2049:20\t14\t1797999912.000000000\tapp.log\n"), kPlanMalformed,
         fileLine, "its verdict is none of SKIP, FAILED and the run's action"},
        {__LINE__, WithLine(plan, files, "FAILED\tbad\x01reason\t2049:20\t14\t1797999912.000000000\tapp.log\n"),
         kPlanMalformed, fileLine, "its reason is none a run writes, or one too many"},
        {__LINE__, WithLine(plan, files, "SKIP\t2049:20\t14\t1797999912.000000000\t" + std::string(2100, 'a') + "\n"),
         kPlanMalformed, fileLine, "it is longer than a plan's lines"},
        // The longest line a plan may hold, its line feed and terminator aside,
        // and one byte more.
        {__LINE__, WithLine(plan, files, longest + "\n"), kPlanMalformed, fileLine,
         "its identity, size, time or name is none a run writes"},
        {__LINE__, WithLine(plan, files, longest + "a\n"), kPlanMalformed, fileLine,
         "it is longer than a plan's lines"},
        {__LINE__, WithLine(plan, files, std::string("SKIP\t2049:20\t14\t1797999912.000000000\tapp\0.log\n", 43)),
         kPlanMalformed, fileLine, "it holds a zero byte"},
        // The header: options in another order, repeated, missing, unknown, or
        // with a value no run has.
        {__LINE__, WithLine(WithLine(plan, 1, "option\t/SOURCE\t\n"), 2, "option\t/TARGET\told/\n"), kPlanMalformed, 3,
         "its option is repeated or out of order"},
        {__LINE__, WithLine(plan, 3, "option\t/FOO\t2\n"), kPlanMalformed, 4, "it names no option of a plan"},
        {__LINE__, WithLine(plan, 3, "option\t/COUNT\t0x2\n"), kPlanMalformed, 4,
         "its option's value is none a run has"},
        {__LINE__, WithLine(plan, 3, "option\t/COUNT\t02\n"), kPlanMalformed, 4, notWritten},
        {__LINE__, WithLine(plan, 3, "option\t/MOVENEW\n"), kPlanMalformed, 5,
         "its option is repeated or out of order"},
        {__LINE__, WithLine(plan, 4, "option\t/DELETE\n"), kPlanMalformed, 7,
         "the option lines above it are not those a run writes"},
        {__LINE__, WithLine(plan, 6, "target\t\t-\n"), kPlanMalformed, 7,
         "an option line or the source line was expected"},
        {__LINE__, WithLine(plan, 6, "source\t\t2049:11\n"), kPlanMalformed, 7,
         "its folder or identity is none a run writes"},
        {__LINE__, WithLine(plan, 8, "time\t01798000000\n"), kPlanMalformed, 9, notWritten},
        // Cut short, or with more after the checksum.
        {__LINE__, plan.substr(0, plan.size() - 1), kPlanMalformed, static_cast<int32_t>(checksum) + 1,
         "it does not end in a line feed: the plan was cut short"},
        {__LINE__, WithLine(plan, checksum, "", false), kPlanMalformed, static_cast<int32_t>(checksum) + 1,
         "the plan ends before its checksum line: it was cut short"},
        {__LINE__, plan + "\n", kPlanMalformed, static_cast<int32_t>(checksum) + 2,
         "nothing may follow the checksum line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        const ReadBack read = Read(c.text);
        EXPECT_EQ(read.status, c.status) << read.line << ": " << read.problem;
        if (c.status == kPlanMalformed) {
            EXPECT_EQ(read.line, c.atLine);
            EXPECT_EQ(read.problem, c.problem);
        }
    }
}

// The code page is the reader's, or the plan is refused before any name in
// it is read: on POSIX, whose listing has none, a plan that names one; on
// Windows, one that names none or another.
TEST(PlanFormat, PlanOfAnotherCodePageIsRefused) {
    PlanHeader header{};
    header.options.Test = 1;
    snprintf(header.sourceFolder, sizeof header.sourceFolder, "/srv/logs/");
    header.sourceId = {1, 2};
    for (uint32_t codePage : {0u, 932u, 1252u}) {
        SCOPED_TRACE(codePage);
        header.codePage = codePage;
        const ReadBack read = Read(PlanText(header, {{kVerdictSkip, "", {1, 3}, 0, {}, "a.log"}}));
        EXPECT_EQ(read.status, codePage == Page().number ? kPlanComplete : kPlanOtherCodePage);
        EXPECT_EQ(read.entries.size(), codePage == Page().number ? 1u : 0u);
    }
}

TEST(PlanFormat, AtMost64ReasonsAreTaken) {
    PlanHeader header{};
    header.options.Test = 1;
    snprintf(header.sourceFolder, sizeof header.sourceFolder, "/srv/logs/");
    header.sourceId = {1, 2};
    header.codePage = Page().number;
    // 64 reasons, one of them again, then a 65th.
    std::vector<Entry> entries;
    for (int i = 0; i <= kPlanMostReasons; ++i) {
        entries.push_back({kVerdictFailed, "reason " + std::to_string(i), {1, 3u + i}, 0, {}, "f" + std::to_string(i)});
    }
    entries.insert(entries.end() - 1, {kVerdictFailed, "reason 0", {1, 100}, 0, {}, "again"});
    const ReadBack read = Read(PlanText(header, entries));
    EXPECT_EQ(read.status, kPlanMalformed);
    EXPECT_EQ(read.entries.size(), static_cast<std::size_t>(kPlanMostReasons) + 1);
    EXPECT_EQ(read.problem, "its reason is none a run writes, or one too many");
}

}  // namespace
