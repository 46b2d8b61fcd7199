// /JSON, /QUIET and /METRICS through the real rotaline program: the same
// tree is run in each form, and each JSON line, read by a strict reader, must
// say what the text line of the text run says, field by field; /QUIET must
// print the text run's lines that need a reader and nothing else; and the
// metrics file must be whole exposition text that says what the run did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codepages.h"
#include "exposition.h"
#include "fatal.h"
#include "files.h"
#include "json.h"
#include "logs.h"
#include "platform.h"
#include "quarnel/minutetime.h"
#include "quarnel/os/os.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

const std::string kSeparator(1, kOsPathSeparator);

// --- Reading the output ----------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Standard output of /JSON: every line one whole object.
std::vector<JsonValue> Objects(const std::string& out) {
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "a last line without its line end";
    std::vector<JsonValue> objects;
    for (const std::string& line : Lines(out)) {
        JsonValue value;
        std::string why;
        EXPECT_TRUE(JsonParse(line, &value, &why)) << why << " in: " << line;
        EXPECT_EQ(value.kind, JsonValue::Kind::kObject) << line;
        objects.push_back(value);
    }
    return objects;
}

// A name or folder as the system writes it, from an object: its bytes where
// the object gives them, else its text in the system's encoding.
std::string SystemText(const JsonValue& object, const std::string& key) {
    if (!object.Has(key + "_bytes")) return AnsiFromUtf8(object[key].text);
    std::string bytes;
    for (const JsonValue& byte : object[key + "_bytes"].items) bytes.push_back(static_cast<char>(byte.Integer()));
    return bytes;
}

// A name as a line shows it, its $'...' form undone.
std::string Unshown(const std::string& shown) {
    if (shown.size() < 3 || shown.compare(0, 2, "$'") != 0 || shown.back() != '\'') return shown;
    std::string name;
    const std::string inside = shown.substr(2, shown.size() - 3);
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] != '\\') {
            name.push_back(inside[i]);
            continue;
        }
        const char c = inside[++i];
        const std::string letters = "abtnvfr";
        if (const std::size_t at = letters.find(c); at != std::string::npos) {
            name.push_back("\a\b\t\n\v\f\r"[at]);
        } else if (c >= '0' && c <= '7') {
            name.push_back(static_cast<char>((c - '0') * 64 + (inside[i + 1] - '0') * 8 + (inside[i + 2] - '0')));
            i += 2;
        } else {
            name.push_back(c);
        }
    }
    return name;
}

// What a text line says after its label and before its name: "12/20/2026 23:59".
std::string LocalMinuteOf(const JsonValue& file) {
    const std::string written = file["written"].text;  // YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ
    const std::string offset = file["offset"].text;    // +hh:mm
    CalendarMinute utc{std::stoll(written.substr(0, 4)), std::stoi(written.substr(5, 2)),
                       std::stoi(written.substr(8, 2)), std::stoi(written.substr(11, 2)),
                       std::stoi(written.substr(14, 2))};
    int64_t minutes = 0;
    CalendarToMinutes64(&utc, &minutes);
    const int sign = offset[0] == '-' ? -1 : 1;
    minutes += sign * (std::stoi(offset.substr(1, 2)) * 60 + std::stoi(offset.substr(4, 2)));
    CalendarMinute local{};
    Minutes64ToCalendar(minutes, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04lld %02d:%02d", local.month, local.day,
                  static_cast<long long>(local.year), local.hour, local.minute);
    return text;
}

// What the PLAN line says of a time given to the second in UTC
// ("2026-12-22T06:04:20Z"): its local time, "12/22/2026 06:04:20".
std::string LocalSecondOf(const std::string& utc) {
    const CalendarMinute minute{std::stoll(utc.substr(0, 4)), std::stoi(utc.substr(5, 2)), std::stoi(utc.substr(8, 2)),
                                std::stoi(utc.substr(11, 2)), std::stoi(utc.substr(14, 2))};
    int64_t minutes = 0;
    CalendarToMinutes64(&minute, &minutes);
    OsClockTime local{};
    OsClockLocal(minutes * 60 + std::stoi(utc.substr(17, 2)), &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", local.month, local.day, local.year, local.hour,
                  local.minute, local.second);
    return text;
}

// The bracketed name at the end of a line: "SKIP   -> ... [name]".
std::string BracketOf(const std::string& line, std::size_t from) {
    const std::size_t open = line.find('[', from);
    return line.substr(open + 1, line.size() - open - 2);
}

// --- The text run against the JSON run ---------------------------------------------

struct Walk {
    const std::vector<JsonValue>& objects;
    std::size_t next = 0;
    const JsonValue* start = nullptr;

    const JsonValue& Take(const std::string& event) {
        static const JsonValue none;
        if (next >= objects.size()) {
            ADD_FAILURE() << "no object left for the line of " << event;
            return none;
        }
        const JsonValue& object = objects[next++];
        EXPECT_EQ(object["event"].text, event);
        return object;
    }
};

const char* const kLabels[] = {"SKIP   -> ", "MOVE   -> ", "DELETE -> "};

// A file's line, and the FAILED line after it if there is one.
void ExpectFile(Walk* walk, const std::vector<std::string>& lines, std::size_t* i) {
    const std::string& line = lines[*i];
    const JsonValue& file = walk->Take("file");
    const std::string label = line.substr(0, 10);
    const JsonValue& options = (*walk->start)["options"];
    const std::string verdict = label == kLabels[0]                                         ? "skip"
                                : label == kLabels[2]                                       ? "delete"
                                : options["justcopy"].boolean && !options["delete"].boolean ? "copy"
                                                                                            : "move";
    EXPECT_EQ(file["verdict"].text, verdict) << line;
    const std::string name = Unshown(BracketOf(line, 10));
    EXPECT_EQ(SystemText(file, "name"), name) << line;
    EXPECT_EQ(LocalMinuteOf(file), line.substr(10, 16)) << line;
    const std::string failedLine = "FAILED -> [" + BracketOf(line, 10) + "] ";
    if (*i + 1 < lines.size() && lines[*i + 1].rfind(failedLine, 0) == 0) {
        EXPECT_EQ(file["result"].text, "failed") << line;
        EXPECT_EQ(file["reason"].text, lines[*i + 1].substr(failedLine.size()));
        ++*i;
    } else {
        EXPECT_EQ(file["result"].text, verdict == "skip" ? "kept" : options["test"].boolean ? "planned" : "done");
        EXPECT_FALSE(file.Has("reason"));
    }
    const bool lands = (verdict == "move" || verdict == "copy") && !(*walk->start)["target_folder"].IsNull();
    EXPECT_EQ(file["lands"].IsNull(), !lands) << line;
    if (lands) {
        EXPECT_EQ(SystemText(file, "lands"), SystemText(*walk->start, "target_folder") + name);
    }
}

// The fatal layout at the end of a text run: "\n\nABORT: ", the message, and
// "       (module/line)\n".
void ExpectFatalObject(Walk* walk, const std::string& fatal) {
    const JsonValue& object = walk->Take("fatal");
    const std::size_t location = fatal.rfind("       (");
    const std::string message = fatal.substr(9, location - 9 - 1);
    EXPECT_EQ(SystemText(object, "text"), message);
    const std::string where = fatal.substr(location + 8, fatal.size() - location - 10);
    EXPECT_EQ(object["module"].text + "/" + std::to_string(object["line"].Integer()), where);
    EXPECT_EQ(object["status"].Integer(), 1);
}

// Each line of the text run against the object at its place in the JSON
// run: the start object first where there is one, then one object per line
// (a file's FAILED line in its object), a summary even where the text has no
// DONE line.
void ExpectJsonSaysWhatTheTextSays(const std::string& text, const std::string& json) {
    const std::vector<JsonValue> objects = Objects(json);
    Walk walk{objects};
    // The start object stands where the run starts, after the lines of the
    // options; no line stands for it.
    const auto takeStart = [&] {
        if (walk.start == nullptr && walk.next < objects.size() && objects[walk.next]["event"].text == "start") {
            walk.start = &walk.Take("start");
        }
    };
    // An apply's PLAN, SOURCE and TARGET lines say what its start object says.
    const auto applies = [&] { return !(*walk.start)["options"]["apply"].text.empty(); };
    const std::size_t abort = text.find("\n\nABORT: ");
    const std::vector<std::string> lines = Lines(text.substr(0, abort));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        if (line.rfind("Unknown command [", 0) != 0) takeStart();
        if (line.rfind("TARGET -> [", 0) == 0) {
            const JsonValue& start = *walk.start;
            const std::string target = !applies()                        ? AnsiFromUtf8(start["options"]["target"].text)
                                       : start["target_folder"].IsNull() ? ""
                                                                         : SystemText(start, "target_folder");
            EXPECT_EQ(target, Unshown(BracketOf(line, 0)));
        } else if (line.rfind("PLAN   -> ", 0) == 0 && applies()) {
            EXPECT_EQ(SystemText((*walk.start)["options"], "apply"), Unshown(BracketOf(line, 10)));
            EXPECT_EQ(LocalSecondOf((*walk.start)["plan_started"].text), line.substr(10, 19));
        } else if (line.rfind("SOURCE -> [", 0) == 0 && applies()) {
            EXPECT_EQ(SystemText(*walk.start, "source_folder"), Unshown(BracketOf(line, 0)));
        } else if (line.rfind(kLabels[0], 0) == 0 || line.rfind(kLabels[1], 0) == 0 || line.rfind(kLabels[2], 0) == 0) {
            ExpectFile(&walk, lines, &i);
        } else if (line.rfind("FAILED -> [", 0) == 0) {
            const JsonValue& folder = walk.Take("folder_failed");
            EXPECT_EQ(line, "FAILED -> [" + SystemText(folder, "folder") + "] " + folder["reason"].text);
        } else if (line.rfind("Unknown command [", 0) == 0) {
            EXPECT_EQ(SystemText(walk.Take("unknown_command"), "field"), Unshown(BracketOf(line, 0)));
        } else if (line.rfind("Nothing was done: ", 0) == 0) {
            const JsonValue& refused = walk.Take("refused");
            EXPECT_EQ(refused["text"].text, line + "\n" + lines.at(++i));
            EXPECT_EQ(refused["status"].Integer(), 1);
        } else if (line.rfind("Error opening directory ", 0) == 0) {
            std::string folder = line.substr(24);
            folder = folder[0] == '\'' ? folder.substr(1, folder.size() - 2) : Unshown(folder);
            EXPECT_EQ(SystemText(walk.Take("unlisted"), "folder"), folder);
        } else if (line.rfind("DONE   -> ", 0) == 0) {
            EXPECT_EQ(std::to_string(walk.Take("summary")["moved"].Integer()) + " moved", line.substr(10));
        } else {
            ADD_FAILURE() << "a line no object stands for";
        }
    }
    takeStart();
    if (walk.start != nullptr) {
        EXPECT_EQ((*walk.start)["plan_started"].IsNull(), !applies());
    }
    if (abort != std::string::npos) {
        ExpectFatalObject(&walk, text.substr(abort));
    } else if (walk.start != nullptr && text.find("\nDONE   -> ") == std::string::npos && text.rfind("DONE", 0) != 0) {
        walk.Take("summary");  // a folder that could not be listed
    }
    EXPECT_EQ(walk.next, objects.size()) << "objects no line stands for";
}

// The lines /QUIET keeps: those that need a reader, and the DONE line.
std::string QuietLinesOf(const std::string& text) {
    const std::size_t abort = text.find("\n\nABORT: ");
    std::string quiet;
    for (const std::string& line : Lines(text.substr(0, abort))) {
        static const char* const kept[] = {"FAILED -> ", "DONE   -> ", "Error opening directory ",
                                           "Nothing was done: ", "A value that holds blanks "};
        bool keep = false;
        for (const char* prefix : kept) keep = keep || line.rfind(prefix, 0) == 0;
        // An Unknown command is kept unless it is a switch word, which refuses nothing.
        keep =
            keep || (line.rfind("Unknown command [", 0) == 0 && line.rfind("Unknown command [-cachewrites]", 0) != 0);
        if (keep) quiet += line + "\n";
    }
    return abort == std::string::npos ? quiet : quiet + text.substr(abort);
}

// The objects /JSON /QUIET keeps: those of the lines /QUIET keeps, and the summary.
std::string QuietObjectsOf(const std::string& json) {
    std::string quiet;
    const std::vector<std::string> lines = Lines(json);
    const std::vector<JsonValue> objects = Objects(json);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const JsonValue& object = objects[i];
        const std::string event = object["event"].text;
        const bool keep = event == "folder_failed" || event == "unlisted" || event == "refused" || event == "fatal" ||
                          event == "summary" || (event == "file" && object["result"].text == "failed") ||
                          (event == "unknown_command" && !object["switch_word"].boolean);
        if (keep) quiet += lines[i] + "\n";
    }
    return quiet;
}

// --- The trees ---------------------------------------------------------------------

struct TreeFile {
    std::string name;  // in UTF-8 (POSIX: any bytes)
    int day;           // of December, at 23:59 local time
    std::string content = "";
    int year = 2026;
};

// Each file's name in JSON is the UTF-8 the tree was made with (on Windows
// whatever the code page), with no bytes beside it; a name that is no UTF-8
// has its bytes.
void ExpectNamesInUtf8(const std::string& json, const std::vector<TreeFile>& tree) {
    for (const JsonValue& object : Objects(json)) {
        if (object["event"].text != "file") continue;
        const std::string name = SystemText(object, "name");
        const auto made = std::find_if(tree.begin(), tree.end(),
                                       [&](const TreeFile& file) { return AnsiFromUtf8(file.name) == name; });
        ASSERT_NE(made, tree.end()) << name;
        if (IsUtf8Text(made->name)) {
            EXPECT_EQ(object["name"].text, made->name);
            EXPECT_FALSE(object.Has("name_bytes")) << made->name;
        } else {
            EXPECT_TRUE(object.Has("name_bytes")) << made->name;
        }
    }
}

struct ReportRow {
    int line;
    std::vector<TreeFile> source;
    std::vector<std::string> target;     // names already in the target folder
    std::vector<std::string> arguments;  // "{src}" and "{dst}" stand for the folders
};

fs::path NameIn(const std::string& folder, const std::string& name) {
    return BuiltForWindows() ? fs::path(folder) / std::u8string(name.begin(), name.end()) : fs::path(folder) / name;
}

// Made under an ASCII name, whose time every platform's call can set, then renamed.
void MakeFile(const std::string& folder, const TreeFile& file) {
    const std::string ascii = folder + kSeparator + "made.tmp";
    std::ofstream(ascii, std::ios::binary) << file.content;
    SetLocalWriteTime(ascii, file.year, 12, file.day, 23, 59);
    fs::rename(ascii, NameIn(folder, file.name));
}

// Runs the program over a tree made afresh at the same place for each run,
// so that every form sees the same names, times and paths.
class ToolReport : public testing::Test {
  protected:
    std::string Source() const { return place.Path() + kSeparator + "src"; }
    std::string Target() const { return place.Path() + kSeparator + "dst"; }

    void MakeTree(const ReportRow& row) const {
        std::error_code ignored;
        fs::remove_all(Source(), ignored);
        fs::remove_all(Target(), ignored);
        fs::create_directory(Source());
        fs::create_directory(Target());
        for (const TreeFile& file : row.source) MakeFile(Source(), file);
        for (const std::string& name : row.target) MakeFile(Target(), {name, 1});
    }

    std::vector<std::string> Arguments(const ReportRow& row, const std::vector<std::string>& form) const {
        std::vector<std::string> arguments;
        for (const std::string& argument : row.arguments) {
            arguments.push_back(ReplaceAll(ReplaceAll(argument, "{src}", Source()), "{dst}", Target()));
        }
        arguments.insert(arguments.end(), form.begin(), form.end());
        return arguments;
    }

    ChildResult RunIn(const ReportRow& row, const std::vector<std::string>& form) const {
        MakeTree(row);
        return RunTool(Arguments(row, form));
    }

    // The row in every form, each against the text run.
    void CheckRow(const ReportRow& row) const {
        SCOPED_TRACE(testing::Message() << "line " << row.line);
        const ChildResult text = RunIn(row, {});
        const ChildResult json = RunIn(row, {"/Json"});
        const ChildResult quiet = RunIn(row, {"/Quiet"});
        const ChildResult both = RunIn(row, {"/Quiet", "/JSON"});
        ExpectJsonSaysWhatTheTextSays(text.out, json.out);
        ExpectNamesInUtf8(json.out, row.source);
        EXPECT_EQ(quiet.out, QuietLinesOf(text.out));
        EXPECT_EQ(both.out, QuietObjectsOf(json.out));
        for (const ChildResult* run : {&json, &quiet, &both}) {
            EXPECT_EQ(run->status, text.status);
            EXPECT_EQ(run->err, text.err) << "standard error stays as it is";
        }
    }

    TempFolder place;
};

// Names that JSON must escape, or that are no UTF-8, as POSIX can hold them.
const std::vector<TreeFile> kPosixNames = {
    {"quote\"d.log", 20},
    {"back\\slash.log", 19},
    {"line\nFAILED -> [x] fake", 18},
    {"tab\tand\x1b"
     "esc",
     17},
    {"caf\xC3\xA9 \xE2\x82\xAC.log", 16},
    {"bad\xFF\xFE.log", 15},
    {"\xC3(cut", 14},
};

// Names Windows holds in code page 1252 (the Windows tests' own), with
// characters of their own in JSON.
const std::vector<TreeFile> kWindowsNames = {
    {"it's.log", 20},
    {"a&b^c.log", 19},
    {"caf\xC3\xA9 \xE2\x82\xAC.log", 18},
    {"\xC3\x9F"
     "e.log",
     17},
};

std::vector<ReportRow> RowsOf(const std::vector<TreeFile>& names) {
    return {
        // A dry run of copies.
        {__LINE__, names, {}, {"/Source", "{src}", "/Target", "{dst}", "/JustCopy", "/Test", "/Count", "1"}},
        // A real run of moves, one of them refused.
        {__LINE__, names, {names[2].name}, {"/Source", "{src}", "/Target", "{dst}", "/Count", "2"}},
        // Deletes, the newest two kept by /MOVENEW's order reversed.
        {__LINE__, names, {}, {"/Source", "{src}", "/Delete", "/MoveNew", "/Count", "2", "-cachewrites"}},
        // No target: every file refused, in a dry run too.
        {__LINE__, names, {}, {"/Source", "{src}", "/Count", "0", "/Test"}},
    };
}

TEST_F(ToolReport, JsonSaysWhatTheTextSaysAndQuietKeepsWhatNeedsAReader) {
    for (const ReportRow& row : RowsOf(BuiltForWindows() ? kWindowsNames : kPosixNames)) CheckRow(row);
}

// The JSON lines of names in code page 932 are their UTF-8 form, whose
// ANSI form the text lines show.
TEST_F(ToolReport, CodePage932Names) {
    if (const std::string reason = CodePageSkipReason(932); !reason.empty()) GTEST_SKIP() << reason;
    const std::string so = "\xE3\x82\xBD";     // a trail byte 0x5C, '\' by itself
    const std::string table = "\xE8\xA1\xA8";  // likewise
    const std::vector<TreeFile> names = {
        {so + ".log", 20}, {table + so + ".log", 19}, {"\xE6\x97\xA5\xE6\x9C\xAC", 18}};
    for (const ReportRow& row : RowsOf(names)) CheckRow(row);
}

// Runs that stop: on the command line, in a fatal stop before and after the
// run's start, and a source folder that cannot be listed.
TEST_F(ToolReport, RefusalsFatalStopsAndFoldersThatCannotBeListed) {
    const std::vector<TreeFile> files = {{"a.log", 20}, {"b.log", 19}};
    const std::vector<ReportRow> rows = {
        {__LINE__, files, {}, {"/Source", "{src}", "/Tset", "xDelete"}},
        {__LINE__, files, {}, {"/Source", "{src}", "-cachewrites", "/Count", "seven"}},
        {__LINE__, files, {}, {"/Source", "{src}", "/Test", "/Plan", "{src}" + kSeparator + "a.log"}},
        {__LINE__, files, {}, {"/Source", "{src}" + kSeparator + "nosuch", "/Test"}},
        {__LINE__, files, {}, {"/Source", "{src}" + kSeparator + "it's gone", "/Test"}},
        {__LINE__, files, {}, {"/Source", "{src}", "/Target", "/TEST"}},
    };
    for (const ReportRow& row : rows) CheckRow(row);
}

// The apply of a plan reports the objects of the dry run that made it, each
// file now done, and its own start holds the plan's options.
TEST_F(ToolReport, ApplyReportsTheDryRunsObjects) {
    const ReportRow row{__LINE__,
                        {{"a.log", 20}, {"b.log", 19}, {"c.log", 18}},
                        {},
                        {"/Source", "{src}", "/Target", "{dst}", "/Count", "1", "/Test", "/Plan", "{dst}.plan"}};
    const std::string plan = Target() + ".plan";
    const ChildResult dry = RunIn(row, {"/Json"});
    const ChildResult apply = RunTool({"/Apply", plan, "/Json", "/Metrics", place.PathOf("m.prom")});
    ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
    const std::vector<JsonValue> planned = Objects(dry.out);
    const std::vector<JsonValue> applied = Objects(apply.out);
    ASSERT_EQ(applied.size(), planned.size());
    EXPECT_EQ(applied[0]["options"]["apply"].text, plan);
    EXPECT_EQ(applied[0]["options"]["count"].Integer(), 1);
    EXPECT_EQ(applied[0]["source_folder"].text, planned[0]["source_folder"].text);
    for (std::size_t i = 1; i + 1 < applied.size(); ++i) {
        for (const char* key : {"verdict", "name", "written", "offset", "lands"}) {
            EXPECT_EQ(applied[i][key].text, planned[i][key].text) << key;
        }
        EXPECT_EQ(applied[i]["result"].text, planned[i]["result"].text == "planned" ? "done" : "kept");
    }
    // The apply's text and JSON say the same, and /QUIET keeps what needs a
    // reader (the apply done once more: nothing is left).
    const std::string text = RunTool({"/Apply", plan}).out;
    ExpectJsonSaysWhatTheTextSays(text, RunTool({"/Apply", plan, "/Json"}).out);
    EXPECT_EQ(RunTool({"/Apply", plan, "/Quiet"}).out, QuietLinesOf(text));
}

// The plan of a dry run is the same with the options that change no result:
// none of them is written in it.
TEST_F(ToolReport, PlansDoNotHoldTheReportsOptions) {
    const ReportRow row{
        __LINE__, {{"a.log", 20}, {"b.log", 19}}, {}, {"/Source", "{src}", "/Delete", "/Test", "/Plan"}};
    MakeTree(row);
    const auto planText = [&](const std::vector<std::string>& more) {
        std::vector<std::string> form{place.PathOf("p.plan")};
        form.insert(form.end(), more.begin(), more.end());
        EXPECT_EQ(RunTool(Arguments(row, form)).status, 0);
        std::string kept;
        for (const std::string& line : Lines(ReadFile(place.PathOf("p.plan")))) {
            if (line.rfind("time\t", 0) != 0 && line.rfind("sha256\t", 0) != 0) kept += line + "\n";
        }
        return kept;
    };
    EXPECT_EQ(planText({"/Json", "/Quiet", "/Metrics", place.PathOf("m.prom")}), planText({}));
}

// Under /JSON the console is the JSON lines alone, the library's banner and
// memory report included; the log keeps the text run's lines.
TEST_F(ToolReport, TheLogKeepsItsTextLines) {
    const std::string program = place.MakeFolder("program");
    fs::copy_file(ToolPath(), program + kSeparator + ROTALINE_TOOL_FILE_NAME);
    const std::string log = program + kSeparator + "debug.log";
    const ReportRow row{__LINE__, {{"a.log", 20}, {"b.log", 19}}, {}, {"/Source", "{src}", "/Delete", "/Test"}};
    const auto run = [&](const std::vector<std::string>& form) {
        MakeTree(row);
        std::vector<std::string> command{program + kSeparator + ROTALINE_TOOL_FILE_NAME, "-debug"};
        const std::vector<std::string> arguments = Arguments(row, form);
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProgram(command);
    };
    const ChildResult text = run({});
    const std::string textLog = ReadFile(log);
    ASSERT_EQ(textLog, Stored(text.out));
    const ChildResult json = run({"/Json"});
    EXPECT_EQ(ReadFile(log), textLog);
    for (const JsonValue& object : Objects(json.out)) EXPECT_TRUE(object.Has("event"));
    const ChildResult quiet = run({"/Quiet"});
    EXPECT_EQ(ReadFile(log), textLog);
    EXPECT_EQ(quiet.out, "DONE   -> 1 moved\n");
}

// --- The metrics file --------------------------------------------------------------

struct Metrics {
    std::map<std::string, std::string> values;  // "name{label=value,...}" without the source label, and the value
    std::string source;                         // every sample's source label
};

Metrics ReadMetrics(const std::string& path) {
    std::vector<MetricFamily> families;
    std::string why;
    const std::string text = ReadFile(path);
    EXPECT_TRUE(ParseExposition(text, &families, &why)) << why << " in:\n" << text;
    EXPECT_EQ(text.rfind("# HELP rotaline_files ", 0), 0u) << "the first line says what the file is";
    Metrics metrics;
    for (const MetricFamily& family : families) {
        EXPECT_EQ(family.type, "gauge") << family.name;
        EXPECT_FALSE(family.help.empty()) << family.name;
        for (const MetricSample& sample : family.samples) {
            std::string key = sample.name + "{";
            for (const auto& [label, value] : sample.labels) {
                if (label == "source") {
                    if (!metrics.source.empty()) {
                        EXPECT_EQ(value, metrics.source);
                    }
                    metrics.source = value;
                } else {
                    key += label + "=" + value + ",";
                }
            }
            EXPECT_FALSE(sample.hasTimestamp) << "the textfile collector takes no timestamps";
            metrics.values[key + "}"] = sample.value;
        }
    }
    return metrics;
}

int64_t Value(const Metrics& metrics, const std::string& key) {
    const auto found = metrics.values.find(key);
    EXPECT_NE(found, metrics.values.end()) << key;
    return found == metrics.values.end() ? -1 : std::stoll(found->second);
}

// The metrics say what the summary says: every count by verdict and result,
// the bytes, the exit status, labelled with the source folder.
void ExpectMetricsOfTheSummary(const Metrics& metrics, const JsonValue& start, const JsonValue& summary) {
    EXPECT_EQ(metrics.source, start["source_folder"].text);
    std::size_t files = 0;
    for (const auto& [verdict, results] : summary["files"].members) {
        for (const auto& [result, count] : results.members) {
            EXPECT_EQ(Value(metrics, "rotaline_files{result=" + result + ",verdict=" + verdict + ",}"),
                      count.Integer());
            ++files;
        }
        EXPECT_EQ(Value(metrics, "rotaline_bytes{verdict=" + verdict + ",}"), summary["bytes"][verdict].Integer());
    }
    EXPECT_EQ(files, 10u);
    EXPECT_EQ(Value(metrics, "rotaline_exit_status{}"), summary["status"].Integer());
    EXPECT_EQ(metrics.values.size(), 10u + 4u + 3u) << "no sample but these";
}

TEST_F(ToolReport, MetricsSayWhatTheRunDidAndKeepTheLastSuccess) {
    const std::string path = place.PathOf("rotaline.prom");
    const ReportRow row{__LINE__,
                        {{"a.log", 20, "aaa"}, {"b.log", 19, "bb"}, {"c.log", 18, "c"}},
                        {},
                        {"/Source", "{src}", "/Target", "{dst}", "/Count", "1", "/Metrics", path}};
    const auto run = [&](const std::vector<std::string>& form, int status) {
        const int64_t before = OsSystemClockNow();
        const ChildResult done = RunIn(row, form);
        const int64_t after = OsSystemClockNow();
        EXPECT_EQ(done.status, status) << done.out << done.err;
        const Metrics metrics = ReadMetrics(path);
        const int64_t ran = Value(metrics, "rotaline_last_run_timestamp_seconds{}");
        EXPECT_GE(ran, before);
        EXPECT_LE(ran, after);
        return std::make_pair(done, metrics);
    };

    const auto [good, goodMetrics] = run({"/Json"}, 0);
    const std::vector<JsonValue> objects = Objects(good.out);
    ExpectMetricsOfTheSummary(goodMetrics, objects.front(), objects.back());
    const int64_t success = Value(goodMetrics, "rotaline_last_success_timestamp_seconds{}");
    EXPECT_EQ(success, Value(goodMetrics, "rotaline_last_run_timestamp_seconds{}"));
    EXPECT_EQ(Value(goodMetrics, "rotaline_bytes{verdict=move,}"), 3);

    // A run with a FAILED line (no target folder), and one that stops after
    // its start (a plan file that is no plan), keep the last success.
    ReportRow failing = row;
    failing.arguments[3] = "{dst}" + kSeparator + "nosuch";
    const auto runFailing = [&](const std::vector<std::string>& more, int status) {
        ReportRow changed = failing;
        changed.arguments.insert(changed.arguments.end(), more.begin(), more.end());
        MakeTree(changed);
        const ChildResult done = RunTool(Arguments(changed, {}));
        EXPECT_EQ(done.status, status) << done.out << done.err;
        const Metrics metrics = ReadMetrics(path);
        EXPECT_EQ(Value(metrics, "rotaline_exit_status{}"), status);
        EXPECT_EQ(Value(metrics, "rotaline_last_success_timestamp_seconds{}"), success);
    };
    runFailing({}, 2);
    runFailing({"/Test", "/Plan", "{src}" + kSeparator + "a.log"}, 1);
    const auto [again, againMetrics] = run({"/Quiet"}, 0);
    EXPECT_EQ(again.out, "DONE   -> 2 moved\n");
    EXPECT_EQ(Value(againMetrics, "rotaline_last_success_timestamp_seconds{}"),
              Value(againMetrics, "rotaline_last_run_timestamp_seconds{}"));
    const std::vector<std::string> files = {"dst" + kSeparator + "b.log", "dst" + kSeparator + "c.log", "rotaline.prom",
                                            "src" + kSeparator + "a.log"};
    EXPECT_EQ(FilesBelow(place.Path()), files) << "no temporary file is left";
}

// A source folder whose name the label must escape.
TEST_F(ToolReport, MetricsLabelTheSourceAsItIs) {
    if (BuiltForWindows()) GTEST_SKIP() << "no Windows folder name holds a double quote";
    const std::string odd = place.MakeFolder("we\"ird\\ \xC3\xA9");
    const std::string path = place.PathOf("m.prom");
    const ChildResult run = RunTool({"/Source", odd, "/Test", "/Metrics", path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadMetrics(path).source, odd + kSeparator);
}

// The metrics file and its temporary names, one that a stopped run left too,
// are the tool's own: no run acts on them.
TEST_F(ToolReport, MetricsFileIsLeftOutOfTheListing) {
    const std::string source = place.MakeFolder("logs");
    const std::string path = source + kSeparator + "rotaline.prom";
    MakeFile(source, {"a.log", 20});
    MakeFile(source, {"b.log", 19});
    EXPECT_EQ(RunTool({"/Source", source, "/Delete", "/Count", "0", "/Metrics", path}).status, 0);
    MakeFile(source, {"c.log", 18});
    MakeFile(source, {"rotaline.prom.4242-0.tmp", 17});
    const ChildResult run = RunTool({"/Source", source, "/Delete", "/Count", "0", "/Metrics", path, "/Json"});
    EXPECT_EQ(run.status, 0);
    const std::vector<JsonValue> objects = Objects(run.out);
    ASSERT_EQ(objects.size(), 3u) << run.out;
    EXPECT_EQ(objects[1]["name"].text, "c.log");
    EXPECT_EQ(Value(ReadMetrics(path), "rotaline_files{result=done,verdict=delete,}"), 1);
    EXPECT_EQ(FilesBelow(source), (std::vector<std::string>{"rotaline.prom", "rotaline.prom.4242-0.tmp"}));

    // In another folder such a name is a file like any other.
    const std::string other = place.MakeFolder("other");
    MakeFile(other, {"rotaline.prom.4242-0.tmp", 17});
    EXPECT_EQ(RunTool({"/Source", other, "/Delete", "/Count", "0", "/Metrics", path}).status, 0);
    EXPECT_EQ(FilesBelow(other), std::vector<std::string>{});
}

// A metrics file that cannot be written costs the run nothing of its work:
// the files are acted on, standard error says why, and the status is 2. What
// is in the way and is no metrics file is left alone.
TEST_F(ToolReport, MetricsThatCannotBeWrittenEndWithStatus2) {
    const std::string notMetrics = place.MakeFile("notes.prom", "my notes\n");
    struct Case {
        int line;
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {__LINE__, place.PathOf("nosuch") + kSeparator + "m.prom",
         "its temporary file cannot be made: No such file or directory"},
        {__LINE__, notMetrics, "it is not a metrics file of rotaline, and is left alone"},
        {__LINE__, place.Path(), "it is not a metrics file of rotaline, and is left alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        const ReportRow row{
            __LINE__, {{"a.log", 20}}, {}, {"/Source", "{src}", "/Target", "{dst}", "/Count", "0", "/Metrics", c.path}};
        const ChildResult run = RunIn(row, {"/Json"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "rotaline: cannot write the metrics file '" + c.path + "': " + c.why + "\n");
        const JsonValue summary = Objects(run.out).back();
        EXPECT_EQ(summary["status"].Integer(), 2);
        EXPECT_EQ(summary["metrics_failure"].text, c.why);
        EXPECT_TRUE(fs::exists(Target() + kSeparator + "a.log")) << "the file was moved all the same";
    }
    EXPECT_EQ(ReadFile(notMetrics), "my notes\n");
}

// The nightly example, as cron's /bin/sh runs it on real folders: nothing
// printed after a good run, the lines that need a reader after one that
// failed, and the metrics of each.
TEST_F(ToolReport, NightlyExampleWritesMetrics) {
    if (BuiltForWindows()) GTEST_SKIP() << "the example is a crontab line, for /bin/sh";
    std::string entry;
    for (const std::string& line : Lines(ReadFile(ROTALINE_METRICS_EXAMPLE))) {
        if (line.rfind("5 0 * * * root ", 0) == 0) entry = line.substr(15);
    }
    ASSERT_FALSE(entry.empty()) << "no job line in " << ROTALINE_METRICS_EXAMPLE;
    const std::string logs = place.MakeFolder("logs");
    const std::string old = place.MakeFolder("old");
    const std::string prom = place.PathOf("rotaline-app.prom");
    for (int day = 20; day >= 11; --day) MakeFile(logs, {"app-" + std::to_string(day) + ".log", day, "", 2001});
    std::string command = ReplaceAll(entry, "/usr/bin/rotaline", ToolPath());
    command = ReplaceAll(ReplaceAll(command, "/var/log/app/old", old), "/var/log/app", logs);
    command = ReplaceAll(command, "/var/lib/prometheus/node-exporter/rotaline-app.prom", prom);
    // Ten files of long ago: /COUNT 7 keeps seven, /AGE 14 none more.
    const ChildResult good = RunProgram({"/bin/sh", "-c", command});
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(Value(ReadMetrics(prom), "rotaline_files{result=done,verdict=move,}"), 3);
    MakeFile(logs, {"app-10.log", 10, "", 2001});
    MakeFile(old, {"app-10.log", 10, "", 2001});
    const ChildResult failed = RunProgram({"/bin/sh", "-c", command});
    EXPECT_EQ(failed.out,
              "rotaline ended with exit status 2:\nFAILED -> [app-10.log] a file of that name is already in "
              "the target folder\nDONE   -> 0 moved\n");
    EXPECT_EQ(Value(ReadMetrics(prom), "rotaline_exit_status{}"), 2);
}

// The file of /METRICS is a path value: spelled as an option, it is refused
// before anything is listed, as a folder's is. (Run in a folder of the
// test's own, where a file of such a name would land were it taken.)
TEST_F(ToolReport, MetricsPathSpelledAsAnOptionIsRefused) {
    const fs::path saved = fs::current_path();
    fs::current_path(place.Path());
    for (const std::string value : {"-TEST", "-delete", "-Json", "-metrics"}) {
        SCOPED_TRACE(value);
        ExpectToolFatal(RunTool({"/Source", ".", "/Metrics", value, "/Delete"}),
                        "Metrics file [" + value + "] of /Metrics is spelled as an option: to name a file, write ." +
                            kSeparator + value + "\n",
                        "winmain");
    }
    fs::current_path(saved);
    EXPECT_EQ(FilesBelow(place.Path()), std::vector<std::string>{});
}

}  // namespace
