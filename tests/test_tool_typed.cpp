// What the user typed, taken exactly, through the real rotaline program: a
// folder value spelled as an option, a field that begins with neither '/'
// nor '-', control characters in what a refusal shows, an empty value, help
// beside every refusal, a sign before 0x, '?' against a UTF-8 name, a
// standard output that takes no line, the system's reason for a folder that
// cannot be listed, and the plan's paths held to the same rules. Each row
// gives the whole output, the exit status and what the source folder holds
// afterwards.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "tool.h"

namespace {

const std::string kSeparator(1, kOsPathSeparator);
const std::string kQuotedSeparator = kOsPathSeparator == '\\' ? "\\\\" : "/";  // inside $'...'
const std::string kVersionLine = "Varnholt Rotaline version 1.02 (Release)\n";
const std::string kNoCount = " is not a number from -2147483648 to 2147483647\n";

// A fatal stop with the line of its check masked, which no row can know.
std::string Abort(const std::string& message, const std::string& module = "winmain") {
    return "\n\nABORT: " + message + "       (" + module + "/#)\n";
}

std::string Masked(const std::string& out) {
    return std::regex_replace(out, std::regex(R"(\(([a-z_0-9]+)/[0-9]+\)\n)"), "($1/#)\n");
}

// What standard error says of a fatal stop: its message, after the program's name.
std::string StopLine(const std::string& abort) {
    const std::size_t start = abort.find("ABORT: ") + 7;
    return "rotaline: " + abort.substr(start, abort.rfind("       (") - start);
}

std::string Unknown(const std::string& field) { return "Unknown command [" + field + "]\n"; }

std::string UnknownLine(const std::string& first, int more) {
    return "rotaline: Unknown command [" + first + "]" + (more > 0 ? " and " + std::to_string(more) + " more" : "") +
           ": nothing was done\n";
}

const std::string kWriteError = "rotaline: write error on standard output: ";

// Windows' error numbers of a write to a pipe no one reads, and of one to a
// file opened for reading only.
constexpr int32_t kWindowsNoData = 232;      // ERROR_NO_DATA
constexpr int32_t kWindowsAccessDenied = 5;  // ERROR_ACCESS_DENIED

// The system's own text for an error number, as the program gives it.
std::string SystemText(int32_t error) {
    char text[256];
    OsErrorText(error, text, sizeof text);
    return text;
}

struct Row {
    int line;
    std::vector<std::string> arguments;  // "{src}" stands for the source folder
    std::string out;                     // "{src}" filled in ("{src$}": as inside $'...'), a fatal stop's line masked
    std::string err;                     // "{reason}": why reasonFor cannot be listed
    int status;
    std::string left;  // the files left in the source: of "abe" (a.log, bb.log, é.log)
    ChildOutput output = ChildOutput::kCollected;
    std::string reasonFor = "";
};

// Three files an hour apart: a.log, bb.log and, newest, é.log.
class Typed : public testing::Test {
  protected:
    void SetUp() override { MakeFiles(); }

    // The three files, made again over what a row left.
    void MakeFiles() {
        for (const char file : std::string("abe")) {
            SetLocalWriteTime(source.MakeFile(AnsiFromUtf8(Utf8Name(file)), Utf8Name(file)), 2024, 12, 25,
                              9 + static_cast<int>(std::string("abe").find(file)), 0);
        }
        before = Snapshot(source.Path());
    }

    static std::string Utf8Name(char file) { return file == 'a' ? "a.log" : file == 'b' ? "bb.log" : "\xC3\xA9.log"; }

    // The lines of codes such as "Se Db": SKIP or DELETE, and the file.
    static std::string Lines(const std::string& codes, int done) {
        std::string lines = "TARGET -> []\n";
        for (std::size_t at = 0; at + 1 < codes.size(); at += 3) {
            const char file = codes[at + 1];
            const int hour = 9 + static_cast<int>(std::string("abe").find(file));
            lines += std::string(codes[at] == 'S' ? "SKIP  " : "DELETE") + " -> 12/25/2024 " + (hour < 10 ? "0" : "") +
                     std::to_string(hour) + ":00 [" + AnsiFromUtf8(Utf8Name(file)) + "]\n";
        }
        return lines + "DONE   -> " + std::to_string(done) + " moved\n";
    }

    FolderState Left(const std::string& files) const {
        FolderState state;
        for (const char file : files) state[Utf8Name(file)] = before.at(Utf8Name(file));
        return state;
    }

    void Check(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "line " << row.line);
            const auto filled = [&](const std::string& text) {
                return ReplaceAll(ReplaceAll(text, "{src$}", ReplaceAll(source.Path(), "\\", "\\\\")), "{src}",
                                  source.Path());
            };
            std::vector<std::string> command{ToolPath()};
            for (const std::string& argument : row.arguments) command.push_back(filled(argument));
            const ChildResult run = RunProgramTo(command, row.output);
            const std::string reasonFor = filled(row.reasonFor);
            const std::string err = row.err == "{stop}" ? StopLine(filled(row.out)) : filled(row.err);
            EXPECT_EQ(Masked(run.out), filled(row.out));
            EXPECT_EQ(run.err, reasonFor.empty() ? err : ReplaceAll(err, "{reason}", ListingFailure(reasonFor)));
            EXPECT_EQ(run.status, row.status);
            EXPECT_EQ(Snapshot(source.Path()), Left(row.left));
            MakeFiles();
        }
    }

    TempFolder source;
    FolderState before;
};

TEST_F(Typed, EveryFieldIsTakenExactly) {
    const std::string refused = kRefusalText;
    std::vector<Row> rows = {
        // A folder value spelled as an option: the value of /TARGET left out.
        {__LINE__,
         {"/Source", "{src}", "/Count", "2", "/Delete", "/Target", "/Test"},
         Abort("Folder [/Test] of /Target is spelled as an option: to name a folder, write /Test" + kSeparator +
               " or /." + kSeparator + "Test\n"),
         "{stop}",
         1,
         "abe"},
        {__LINE__,
         {"-source", "-Delete", "/Delete", "/Count", "0"},
         Abort("Folder [-Delete] of -source is spelled as an option: to name a folder, write -Delete" + kSeparator +
               " or ." + kSeparator + "-Delete\n"),
         "{stop}",
         1,
         "abe"},
        // Help and switch words where a folder is due name a folder.
        {__LINE__,
         {"/Source", "-h", "/Delete", "/Count", "0"},
         "Error opening directory '-h" + kSeparator + "'\n",
         "rotaline: cannot list '-h" + kSeparator + "': {reason}\n",
         2,
         "abe",
         ChildOutput::kCollected,
         "-h" + kSeparator},
        // An option begins with '/' or '-' only.
        {__LINE__,
         {"/Source", "{src}", "/Count", "0", "xDelete", "0delete", ".delete", "+Delete", "|delete", "xTest"},
         Unknown("xDelete") + Unknown("0delete") + Unknown(".delete") + Unknown("+Delete") + Unknown("|delete") +
             Unknown("xTest") + refused,
         UnknownLine("xDelete", 5),
         1,
         "abe"},
        // Nothing a refusal shows can forge or hide a line.
        {__LINE__,
         {"/Source", "{src}", "/Age", "\x1b[2J7"},
         Abort("Age value [$'\\033[2J7'] is not a whole number of days from 0 to 36500\n"),
         "{stop}",
         1,
         "abe"},
        {__LINE__,
         {"/Source", "{src}", "/Count", "1\nFAILED -> [x] fake"},
         Abort("Count value [$'1\\nFAILED -> [x] fake']" + kNoCount),
         "{stop}",
         1,
         "abe"},
        {__LINE__,
         {"/Source", "{src}", "/Delete", "\x1b[2J", "bad\rline"},
         Unknown("$'\\033[2J'") + Unknown("$'bad\\rline'") + refused,
         UnknownLine("$'\\033[2J'", 1),
         1,
         "abe"},
        {__LINE__,
         {"/Source", "{src}" + kSeparator + "no\nsuch", "/Delete"},
         "Error opening directory $'{src$}" + kQuotedSeparator + "no\\nsuch" + kQuotedSeparator + "'\n",
         "rotaline: cannot list $'{src$}" + kQuotedSeparator + "no\\nsuch" + kQuotedSeparator + "': {reason}\n",
         2,
         "abe",
         ChildOutput::kCollected,
         "{src}" + kSeparator + "no\nsuch" + kSeparator},
        // Help and version win over every refusal: an empty field, an empty
        // value, a line too long.
        {__LINE__, {"", "--help"}, kUsageText, "", 0, "abe"},
        {__LINE__, {"/Source", "", "--version"}, kVersionLine, "", 0, "abe"},
        {__LINE__, {"/Source", "{src}", "/Delete", std::string(400, 'x'), "-h"}, kUsageText, "", 0, "abe"},
        {__LINE__, {"/Source", "{src}", "/Delete", std::string(400, 'x'), "/VERSION"}, kVersionLine, "", 0, "abe"},
        // A sign before 0x.
        {__LINE__, {"/Source", "{src}", "/Count", "-0x2", "/Delete", "/Test"}, Lines("De Db Da", 3), "", 0, "abe"},
        {__LINE__,
         {"/Source", "{src}", "/Count", "-0x80000000", "/Delete", "/Test"},
         Lines("De Db Da", 3),
         "",
         0,
         "abe"},
        {__LINE__, {"/Source", "{src}", "/Count", "+0x2", "/Delete"}, Lines("Se Sb Da", 1), "", 0, "be"},
        {__LINE__,
         {"/Source", "{src}", "/Count", "-0x80000001", "/Delete"},
         Abort("Count value [-0x80000001]" + kNoCount),
         "{stop}",
         1,
         "abe"},
        {__LINE__,
         {"/Source", "{src}", "/Count", "0x-2", "/Delete"},
         Abort("Count value [0x-2]" + kNoCount),
         "{stop}",
         1,
         "abe"},
        // A pattern spelled as an option (/MATCH $EMPTY -test, the variable
        // empty) would turn the dry run into a real one.
        {__LINE__,
         {"/Source", "{src}", "/Delete", "/Count", "0", "/Match", "-test"},
         Abort("Pattern [-test] of /Match is spelled as an option: to match such names, write ?test\n"),
         "{stop}",
         1,
         "abe"},
        // '?' is one character: é.log is selected, bb.log is not.
        {__LINE__, {"/Source", "{src}", "/Match", "?.log", "/Delete", "/Count", "1"}, Lines("Se Da", 1), "", 0, "be"},
        // The reason a folder cannot be listed.
        {__LINE__,
         {"/Source", "{src}" + kSeparator + "nosuch", "/Test"},
         "Error opening directory '{src}" + kSeparator + "nosuch" + kSeparator + "'\n",
         "rotaline: cannot list '{src}" + kSeparator + "nosuch" + kSeparator + "': {reason}\n",
         2,
         "abe",
         ChildOutput::kCollected,
         "{src}" + kSeparator + "nosuch" + kSeparator},
    };
    if (BuiltForWindows()) {
        // An empty value, as Windows hands it on ("" reads as one quote).
        rows.push_back(
            {__LINE__, {"/Source", "", "/Delete"}, Abort("Option /Source has an empty value\n"), "{stop}", 1, "abe"});
        // The folder a fatal stop names, quoted once (DEL is the one control
        // character a Windows name may hold).
        rows.push_back(
            {__LINE__,
             {"/Source", "{src}" + kSeparator + "a\x7f%b"},
             Abort("Folder $'{src$}\\\\a\\177%b\\\\' cannot be passed to the command interpreter: it holds % or !\n",
                   "actions_win32"),
             "{stop}",
             1,
             "abe"});
        // A pipe no one reads fails the write, and the run goes on; standard
        // error says so once.
        rows.push_back({__LINE__,
                        {"/Source", "{src}", "/Delete"},
                        "",
                        kWriteError + SystemText(kWindowsNoData) + "\n",
                        2,
                        "e",
                        ChildOutput::kClosedPipe});
        // No standard output at all: it is filled with the null device, opened
        // for reading, so every write there fails and the first says so.
        const std::string closed = kWriteError + SystemText(kWindowsAccessDenied) + "\n";
        rows.push_back({__LINE__, {"/Source", "{src}", "/Delete"}, "", closed, 2, "e", ChildOutput::kClosed});
        rows.push_back({__LINE__,
                        {"/Source", "{src}", "/Count", "xx"},
                        "",
                        closed + "rotaline: Count value [xx]" + kNoCount,
                        1,
                        "abe",
                        ChildOutput::kClosed});
    } else {
        rows.push_back({__LINE__,
                        {"/Source", "", "/Delete"},
                        Abort("Argument 2 cannot be passed on as given: it is empty or ends in a blank\n"),
                        "{stop}",
                        1,
                        "abe"});
        // Standard output takes no line: the run goes on, says so once on
        // standard error, and in its status.
        const std::string full = kWriteError + "No space left on device\n";
        rows.push_back({__LINE__, {"/Source", "{src}", "/Delete"}, "", full, 2, "e", ChildOutput::kFullDevice});
        rows.push_back({__LINE__, {"--help"}, "", full, 2, "abe", ChildOutput::kFullDevice});
        rows.push_back({__LINE__,
                        {"/Source", "{src}", "/Count", "x"},
                        "",
                        full + "rotaline: Count value [x]" + kNoCount,
                        1,
                        "abe",
                        ChildOutput::kFullDevice});
        // Under /JSON standard error says the same, in text; the fatal stop's
        // object is the first line that standard output refuses there.
        rows.push_back(
            {__LINE__, {"/Source", "{src}", "/Delete", "/Json"}, "", full, 2, "e", ChildOutput::kFullDevice});
        rows.push_back({__LINE__,
                        {"/Json", "/Source", "{src}", "/Count", "x"},
                        "",
                        "rotaline: Count value [x]" + kNoCount + full,
                        1,
                        "abe",
                        ChildOutput::kFullDevice});
        rows.push_back({__LINE__,
                        {"/Source", "{src}", "/Delete"},
                        "",
                        kWriteError + "Broken pipe\n",
                        2,
                        "e",
                        ChildOutput::kClosedPipeIgnored});
        // No standard output at all (>&-): every write there fails, the first
        // says so, and no file the run opens takes its place.
        const std::string closed = kWriteError + "Bad file descriptor\n";
        rows.push_back({__LINE__, {"/Source", "{src}", "/Delete"}, "", closed, 2, "e", ChildOutput::kClosed});
        rows.push_back({__LINE__,
                        {"/Source", "{src}", "/Count", "xx"},
                        "",
                        closed + "rotaline: Count value [xx]" + kNoCount,
                        1,
                        "abe",
                        ChildOutput::kClosed});
        rows.push_back({__LINE__,
                        {"/Source", "{src}", "/Delete", "x"},
                        "",
                        closed + UnknownLine("x", 0),
                        1,
                        "abe",
                        ChildOutput::kClosed});
        rows.push_back({__LINE__,
                        {"/Source", "{src}", "/Delete", "x", "/Quiet", "/Json"},
                        "",
                        closed + UnknownLine("x", 0),
                        1,
                        "abe",
                        ChildOutput::kClosed});
        // A pipe no one reads ends the run at its first line, as it ends ls.
        rows.push_back({__LINE__, {"/Source", "{src}", "/Delete"}, "", "", 128 + 13, "abe", ChildOutput::kClosedPipe});
    }
    Check(rows);
}

// A folder whose name holds a single quote is shown in the $'...' form,
// which the shell reads back as the very name: pasted, it names the folder.
TEST_F(Typed, NameWithAQuotePastesBack) {
    if (BuiltForWindows()) GTEST_SKIP() << "the $'...' form is the POSIX shell's";
    const std::string missing = source.PathOf("it's");
    const ChildResult run = RunTool({"/Source", missing, "/Delete"});
    const std::string shown = "$'" + ReplaceAll(missing, "'", "\\'") + "/'";
    EXPECT_EQ(run.out, "Error opening directory " + shown + "\n");
    EXPECT_EQ(run.err, "rotaline: cannot list " + shown + ": " + ListingFailure(missing + "/") + "\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Snapshot(source.Path()), before);
    EXPECT_EQ(RunProgram({"/bin/bash", "-c", "printf %s " + shown}).out, missing + "/");
}

// The option words of the usage the program prints, as it spells them.
std::vector<std::string> UsageOptionWords() {
    std::vector<std::string> words;
    const std::string usage = kUsageText;
    const std::regex option(R"(\n(?:Options:)? +/([A-Z]+))");
    for (std::sregex_iterator at(usage.begin(), usage.end(), option), end; at != end; ++at) words.push_back((*at)[1]);
    return words;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The plan's files are path values: every option word of the usage, in any
// case after '/' or '-', is refused as one before anything is listed, with
// the spelling that names such a file; a field that begins with another
// character, or a help word, names a file. Help and version still win, over
// the refusals of /PLAN and /APPLY too.
TEST_F(Typed, PlanFilesAreTakenExactly) {
    const auto spelledAsOption = [](const std::string& value, const std::string& option) {
        const std::string samePath = value[0] == '/' ? "/." + kSeparator + value.substr(1) : "." + kSeparator + value;
        return Abort("Plan file [" + value + "] of " + option + " is spelled as an option: to name a file, write " +
                     samePath + "\n");
    };
    const auto unreadable = [](const std::string& shown) {
        return Abort("Plan [" + shown + "] cannot be read: No such file or directory\n", "plan_file");
    };
    std::vector<Row> rows;
    const std::vector<std::string> words = UsageOptionWords();
    ASSERT_EQ(words.size(), 19u);
    for (const std::string& word : words) {
        const std::string lower = "/" + Lower(word);
        const std::string upper = "-" + word;
        const std::string mixed = "/" + word.substr(0, 1) + Lower(word.substr(1));
        rows.push_back({__LINE__,
                        {"/Source", "{src}", "/Delete", "/Test", "/Plan", lower},
                        spelledAsOption(lower, "/Plan"),
                        "{stop}",
                        1,
                        "abe"});
        rows.push_back({__LINE__, {"-APPLY", upper}, spelledAsOption(upper, "-APPLY"), "{stop}", 1, "abe"});
        rows.push_back({__LINE__, {"/apply", mixed, "/TEST"}, spelledAsOption(mixed, "/apply"), "{stop}", 1, "abe"});
    }
    const std::vector<Row> others = {
        {__LINE__, {"/Apply", "xDelete"}, unreadable("xDelete"), "{stop}", 1, "abe"},
        {__LINE__, {"/Apply", "-h"}, unreadable("-h"), "{stop}", 1, "abe"},
        {__LINE__,
         {"/Apply",
          "a\x7f"
          "b.plan"},
         unreadable("$'a\\177b.plan'"),
         "{stop}",
         1,
         "abe"},
        // An option begins with '/' or '-': xTest is no dry run of the apply.
        {__LINE__, {"/Apply", "x.plan", "xTest"}, Unknown("xTest") + kRefusalText, UnknownLine("xTest", 0), 1, "abe"},
        // Help and version win over every refusal of the plans' options.
        {__LINE__, {"/Apply", "x.plan", "/Source", "{src}", "/Delete", "--help"}, kUsageText, "", 0, "abe"},
        {__LINE__, {"/Source", "{src}", "/Delete", "/Plan", "x.plan", "/VERSION"}, kVersionLine, "", 0, "abe"},
        {__LINE__, {"/Source", "{src}", "/Delete", "/Test", "/Plan", "/Delete", "-h"}, kUsageText, "", 0, "abe"},
        {__LINE__, {"/Apply", "/Test", "-version"}, kVersionLine, "", 0, "abe"},
        {__LINE__,
         {"/Source", "{src}", "/Test", "/Plan", "x.plan", "/Apply", "x.plan", "/?"},
         kUsageText,
         "",
         0,
         "abe"},
    };
    rows.insert(rows.end(), others.begin(), others.end());
    if (BuiltForWindows()) {
        rows.push_back({__LINE__,
                        {"/Source", "{src}", "/Test", "/Plan", ""},
                        Abort("Option /Plan has an empty value\n"),
                        "{stop}",
                        1,
                        "abe"});
        rows.push_back({__LINE__, {"/Apply", ""}, Abort("Option /Apply has an empty value\n"), "{stop}", 1, "abe"});
    }
    Check(rows);
}

}  // namespace
