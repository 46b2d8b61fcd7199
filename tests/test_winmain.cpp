// The tool's option reader on a RunSettings record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture.h"
#include "channel.h"
#include "child.h"
#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/cmdline.h"
#include "quarnel/diag.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "rotaline/winmain.h"

namespace {

constexpr bool kWindowsPaths = kOsPathSeparator == '\\';

struct Settings {
    int32_t order = 0, count = 1, justCopy = 0, doDelete = 0, test = 0;
    std::string source = "<current>", target = "";
    bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Settings& s) {
    return out << "Order " << s.order << " Count " << s.count << " JustCopy " << s.justCopy << " Delete " << s.doDelete
               << " Test " << s.test << " Source [" << s.source << "] Target [" << s.target << "]";
}

class OptionReader : public ChannelTest {
  protected:
    // Reads the options of a command line into the defaults ToolMain starts
    // from, the current folder shown as "<current>".
    Settings Read(const std::string& commandLine, std::string* output, int32_t* allKnown = nullptr) {
        RunSettings settings;
        ResetSettings(&settings);
        StrCopy(settings.Source, "<current>");
        int32_t fields = 0;
        CmdFieldCount(commandLine.c_str(), &fields);
        ConsoleCapture console;
        const int32_t known = ReadOptions(&settings, commandLine.c_str(), fields);
        if (allKnown != nullptr) *allKnown = known;
        *output = console.Text();
        return {settings.Order, settings.Count,  settings.JustCopy, settings.Delete,
                settings.Test,  settings.Source, settings.Target};
    }
};

Settings With(void (*change)(Settings&)) {
    Settings s;
    change(s);
    return s;
}

TEST_F(OptionReader, OptionWordsAndValues) {
    struct Case {
        int line;
        std::string commandLine;
        Settings expected;
        std::string output;
        int32_t allKnown = 1;  // what ReadOptions returns
    };
    const std::string kSwitchShown = kOsSwitchBeginsField ? "" : "Unknown command [/debug]\n";
    const Case cases[] = {
        {__LINE__, "rotaline /count 3", With([](Settings& s) { s.count = 3; }), ""},
        {__LINE__, "rotaline -COUNT 3", With([](Settings& s) { s.count = 3; }), ""},
        // An option begins with '/' or '-', and with nothing else.
        {__LINE__, "rotaline xCount 3", Settings{}, "Unknown command [xCount]\nUnknown command [3]\n", 0},
        {__LINE__, "rotaline +Delete .delete |delete 0delete xTest", Settings{},
         "Unknown command [+Delete]\nUnknown command [.delete]\nUnknown command [|delete]\n"
         "Unknown command [0delete]\nUnknown command [xTest]\n",
         0},
        {__LINE__, "rotaline Count 3", Settings{}, "Unknown command [Count]\nUnknown command [3]\n", 0},
        {__LINE__, "rotaline /Count 0x10", With([](Settings& s) { s.count = 16; }), ""},
        {__LINE__, "rotaline /Count -2", With([](Settings& s) { s.count = -2; }), ""},
        {__LINE__, "rotaline /Count 0", With([](Settings& s) { s.count = 0; }), ""},
        {__LINE__, "rotaline /Count +7", With([](Settings& s) { s.count = 7; }), ""},
        {__LINE__, "rotaline /Count 2147483647", With([](Settings& s) { s.count = INT32_MAX; }), ""},
        {__LINE__, "rotaline /Count -2147483648", With([](Settings& s) { s.count = INT32_MIN; }), ""},
        {__LINE__, "rotaline /MoveNew /Delete /JustCopy /Test",
         With([](Settings& s) { s.order = 1, s.doDelete = 1, s.justCopy = 1, s.test = 1; }), ""},
        {__LINE__, "rotaline /MoveNew -moveold", Settings{}, ""},
        {__LINE__, "rotaline /Source .", With([](Settings& s) { s.source = ""; }), ""},
        {__LINE__, "rotaline /Source a /Source b", With([](Settings& s) { s.source = kWindowsPaths ? "b\\" : "b/"; }),
         ""},
        {__LINE__, "rotaline / x -debug /Tests", Settings{},
         "Unknown command [/]\nUnknown command [x]\nUnknown command [-debug]\nUnknown command [/Tests]\n", 0},
        // The channel's switch words are shown, and are no reason to stop.
        {__LINE__, "rotaline -debug /Test -TIMESTAMP -unique", With([](Settings& s) { s.test = 1; }),
         "Unknown command [-debug]\nUnknown command [-TIMESTAMP]\nUnknown command [-unique]\n"},
        {__LINE__, "rotaline --debug", Settings{}, "Unknown command [--debug]\n", 0},
        {__LINE__, "rotaline -debugger", Settings{}, "Unknown command [-debugger]\n", 0},
        // On POSIX a field that begins with '/' is a path, never a switch word.
        {__LINE__, "rotaline /debug", Settings{}, "Unknown command [/debug]\n", kOsSwitchBeginsField ? 0 : 1},
        {__LINE__, "rotaline /Source my logs", With([](Settings& s) { s.source = kWindowsPaths ? "my\\" : "my/"; }),
         "Unknown command [logs]\n", 0},
        // Help, version and switch words are folders where a folder is due.
        {__LINE__, "rotaline /Source -h /Target -debug", With([](Settings& s) {
             s.source = kWindowsPaths ? "-h\\" : "-h/", s.target = kWindowsPaths ? "-debug\\" : "-debug/";
         }),
         ""},
        // What is shown of a field cannot print a line of its own.
        {__LINE__, "rotaline \"x\nFAILED -> [x] fake\" \"\x1b[2J\"", Settings{},
         "Unknown command [$'x\\nFAILED -> [x] fake']\nUnknown command [$'\\033[2J']\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.commandLine);
        std::string output;
        int32_t allKnown = -1;
        EXPECT_EQ(Read(c.commandLine, &output, &allKnown), c.expected);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(allKnown, c.allKnown);
    }
}

// /COMPRESS and its two numbers, read as counts are, in any case and after
// either mark; /THREADS goes with /APPLY, whose plan holds /COMPRESS.
TEST_F(OptionReader, CompressionOptions) {
    struct Case {
        int line;
        std::string commandLine;
        int32_t compress, level, threads;
    };
    const Case cases[] = {
        {__LINE__, "rotaline /Compress", 1, 0, 0},
        {__LINE__, "rotaline -COMPRESS /level 1 -Threads 256", 1, 1, 256},
        {__LINE__, "rotaline /Level 9 /Compress /Threads 1", 1, 9, 1},
        {__LINE__, "rotaline /Compress /Level +7 /Level 0x3", 1, 3, 0},
        {__LINE__, "rotaline /Apply p.plan /Threads 4", 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.commandLine);
        RunSettings settings;
        ResetSettings(&settings);
        int32_t fields = 0;
        CmdFieldCount(c.commandLine.c_str(), &fields);
        ConsoleCapture console;
        EXPECT_EQ(ReadOptions(&settings, c.commandLine.c_str(), fields), 1);
        EXPECT_EQ(console.Text(), "");
        EXPECT_EQ(settings.Compress, c.compress);
        EXPECT_EQ(settings.Level, c.level);
        EXPECT_EQ(settings.Threads, c.threads);
    }
}

// Help anywhere wins, then the version; an option's value is its value.
TEST(FindRequest, HelpThenVersionThenTheRun) {
    struct Case {
        int line;
        std::string commandLine;
        RunRequest request;
    };
    const Case cases[] = {
        {__LINE__, "rotaline /?", kRequestHelp},
        {__LINE__, "rotaline -?", kRequestHelp},
        {__LINE__, "rotaline -h", kRequestHelp},
        {__LINE__, "rotaline /H", kRequestHelp},
        {__LINE__, "rotaline --help", kRequestHelp},
        {__LINE__, "rotaline /HELP", kRequestHelp},
        {__LINE__, "rotaline -help", kRequestHelp},
        {__LINE__, "rotaline --version", kRequestVersion},
        {__LINE__, "rotaline /Version", kRequestVersion},
        {__LINE__, "rotaline -VERSION", kRequestVersion},
        {__LINE__, "rotaline --version /Delete /? /Cuont 7", kRequestHelp},
        {__LINE__, "rotaline /? --version", kRequestHelp},
        {__LINE__, "rotaline /Count abc --version", kRequestVersion},
        {__LINE__, "rotaline /Delete /Tset", kRequestRun},
        {__LINE__, "rotaline xhelp h ? --HELPS -version2", kRequestRun},
        {__LINE__, "rotaline ---help", kRequestRun},
        // Values of options are never taken for a request.
        {__LINE__, "rotaline /Source -h /Target --help /Count /?", kRequestRun},
        {__LINE__, "rotaline /Source /Version", kRequestRun},
        {__LINE__, "rotaline", kRequestRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.commandLine);
        int32_t fields = 0;
        CmdFieldCount(c.commandLine.c_str(), &fields);
        EXPECT_EQ(FindRequest(c.commandLine.c_str(), fields), c.request);
    }
}

// Folder values, with the separator of each platform.
TEST_F(OptionReader, FolderValuesAreNormalised) {
    struct Case {
        std::string commandLine;
        std::string target;
    };
    const Case windows[] = {
        {"rotaline /Target C:/out", "C:\\out\\"},
        {"rotaline /Target \"C:\\My Files\"", "C:\\My Files\\"},
        {"rotaline /Target C:\\logs\\..\\old\\", "C:\\old\\"},
    };
    const Case posix[] = {
        {"rotaline /Target /tmp/out", "/tmp/out/"},
        {"rotaline /Target \"/tmp/My Files\"", "/tmp/My Files/"},
        {"rotaline /Target /srv/logs/../old/", "/srv/old/"},
        {"rotaline /Target a\\b", "a\\b/"},
    };
    for (const Case& c : kWindowsPaths ? std::vector<Case>(std::begin(windows), std::end(windows))
                                       : std::vector<Case>(std::begin(posix), std::end(posix))) {
        SCOPED_TRACE(c.commandLine);
        std::string output;
        EXPECT_EQ(Read(c.commandLine, &output).target, c.target);
        EXPECT_EQ(output, "");
    }
}

TEST_F(OptionReader, FolderValueOf149CharactersIsTaken) {
    const std::string folder(149, 'f');
    std::string output;
    EXPECT_EQ(Read("rotaline /Source " + folder, &output).source, folder + kOsPathSeparator);
}

// A current folder that the system cannot give stops nothing: the buffer is
// left empty, which lists the current folder by a relative path.
TEST_F(OptionReader, CurrentFolderTooLongForTheBufferIsEmpty) {
    const std::string current = std::filesystem::current_path().string();
    char roomy[kFolderCapacity];
    EXPECT_EQ(CurrentFolder(roomy, kFolderCapacity), 1);
    EXPECT_EQ(roomy, current + kOsPathSeparator);
    char small[4] = "xyz";
    ASSERT_GT(current.size(), 2u);
    EXPECT_EQ(CurrentFolder(small, sizeof small), 1);
    EXPECT_STREQ(small, "");
}

TEST_F(OptionReader, DeletedCurrentFolderIsEmpty) {
    if (BuiltForWindows()) GTEST_SKIP() << "Windows keeps a process's current folder from being deleted";
    const std::filesystem::path saved = std::filesystem::current_path();
    TempFolder temp;
    std::filesystem::current_path(temp.MakeFolder("gone"));
    std::filesystem::remove(temp.PathOf("gone"));
    char folder[kFolderCapacity] = "x";
    const int32_t result = CurrentFolder(folder, kFolderCapacity);
    std::filesystem::current_path(saved);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(folder, "");
}

// A command line as hexadecimal digits, which any argument vector carries
// unchanged, quotes and control characters included.
std::string Hex(const std::string& text) {
    std::string digits;
    for (const unsigned char c : text) {
        digits += "0123456789abcdef"[c >> 4];
        digits += "0123456789abcdef"[c & 15];
    }
    return digits;
}

std::string FromHex(const std::string& digits) {
    std::string text;
    for (std::size_t at = 0; at + 1 < digits.size(); at += 2) {
        text += static_cast<char>(std::stoi(digits.substr(at, 2), nullptr, 16));
    }
    return text;
}

// Reads the options of the command line given, in hexadecimal, as the
// scenario's argument.
CHILD_SCENARIO(ReadOptionsOf) {
    StartTestChannel();
    RunSettings settings{};
    const std::string commandLine = FromHex(ChildArguments().at(0));
    const char* line = commandLine.c_str();
    int32_t fields = 0;
    CmdFieldCount(line, &fields);
    ReadOptions(&settings, line, fields);
    DiagPrint("read\n");
}

TEST(OptionReaderFatal, Stops) {
    struct Case {
        int line;
        std::string commandLine;
        std::string message;
        const char* module;
    };
    const std::string kNoCount = " is not a number from -2147483648 to 2147483647\n";
    const std::string kSeparator(1, kOsPathSeparator);
    std::vector<Case> cases = {
        {__LINE__, "rotaline /Test -source " + std::string(150, 'f'),
         "Folder of -source too long (150 characters, at most 149)\n", "winmain"},
        {__LINE__, "rotaline /Count " + std::string(70, '9'),
         "Input AtoI string too large (" + std::string(70, '9') + ")\n", "quarnel-str"},
        // A value option as the last field.
        {__LINE__, "rotaline /Test /Count", "Option /Count needs a value\n", "winmain"},
        {__LINE__, "rotaline -SOURCE", "Option -SOURCE needs a value\n", "winmain"},
        {__LINE__, "rotaline /Source . /Target", "Option /Target needs a value\n", "winmain"},
        // A folder value spelled as an option, in any case, with either mark:
        // the advice names the same folder, the root's for an absolute one.
        {__LINE__, "rotaline /Source logs /Count 2 /Delete /Target /Test",
         "Folder [/Test] of /Target is spelled as an option: to name a folder, write /Test" + kSeparator + " or /." +
             kSeparator + "Test\n",
         "winmain"},
        {__LINE__, "rotaline -source -DELETE /Test",
         "Folder [-DELETE] of -source is spelled as an option: to name a folder, write -DELETE" + kSeparator + " or ." +
             kSeparator + "-DELETE\n",
         "winmain"},
        {__LINE__, "rotaline /Target /age 7",
         "Folder [/age] of /Target is spelled as an option: to name a folder, write /age" + kSeparator + " or /." +
             kSeparator + "age\n",
         "winmain"},
        // A metrics file's likewise: a file's one spelling.
        {__LINE__, "rotaline /Source logs /Metrics /Test",
         "Metrics file [/Test] of /Metrics is spelled as an option: to name a file, write /." + kSeparator + "Test\n",
         "winmain"},
        {__LINE__, "rotaline /Source logs /metrics -json",
         "Metrics file [-json] of /metrics is spelled as an option: to name a file, write ." + kSeparator + "-json\n",
         "winmain"},
        // A pattern spelled as an option: /MATCH $EMPTY /TEST would lose the dry run.
        {__LINE__, "rotaline /Source logs /Delete /Match -test",
         "Pattern [-test] of /Match is spelled as an option: to match such names, write ?test\n", "winmain"},
        {__LINE__, "rotaline /Source logs /Delete /MATCH /TEST",
         "Pattern [/TEST] of /MATCH is spelled as an option: to match such names, write ?TEST\n", "winmain"},
        // What a refusal shows of a value cannot print a line of its own.
        {__LINE__, "rotaline /Count \"1\nFAILED -> [x] fake\"", "Count value [$'1\\nFAILED -> [x] fake']" + kNoCount,
         "winmain"},
        {__LINE__, "rotaline /Age \"\x1b[2J7\"",
         "Age value [$'\\033[2J7'] is not a whole number of days from 0 to 36500\n", "winmain"},
        // A Count value that is no count.
        {__LINE__, "rotaline /Count abc", "Count value [abc]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count /Delete", "Count value [/Delete]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 3 /count x3", "Count value [x3]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 3x", "Count value [3x]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 1O", "Count value [1O]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 7.5", "Count value [7.5]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 12-3", "Count value [12-3]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 0x", "Count value [0x]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 4294967296", "Count value [4294967296]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 4294967297", "Count value [4294967297]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 2147483648", "Count value [2147483648]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count -2147483649", "Count value [-2147483649]" + kNoCount, "winmain"},
        {__LINE__, "rotaline /Count 18446744073709551617", "Count value [18446744073709551617]" + kNoCount, "winmain"},
        // Compression: a level and a thread count of their ranges, each with
        // /COMPRESS, which a delete cannot take.
        {__LINE__, "rotaline /Compress /Level 0", "Level value [0] is not a number from 1 to 9\n", "winmain"},
        {__LINE__, "rotaline /Compress /Level 10", "Level value [10] is not a number from 1 to 9\n", "winmain"},
        {__LINE__, "rotaline /Compress /Level 6x", "Level value [6x] is not a number from 1 to 9\n", "winmain"},
        {__LINE__, "rotaline /Compress /Level -1", "Level value [-1] is not a number from 1 to 9\n", "winmain"},
        {__LINE__, "rotaline /Compress /Level /Test", "Level value [/Test] is not a number from 1 to 9\n", "winmain"},
        {__LINE__, "rotaline /Compress /Level", "Option /Level needs a value\n", "winmain"},
        {__LINE__, "rotaline /Compress /Threads 0", "Threads value [0] is not a number from 1 to 256\n", "winmain"},
        {__LINE__, "rotaline /Compress /Threads 257", "Threads value [257] is not a number from 1 to 256\n", "winmain"},
        {__LINE__, "rotaline /Compress /Threads all", "Threads value [all] is not a number from 1 to 256\n", "winmain"},
        {__LINE__, "rotaline /Level 6 /Test",
         "/LEVEL needs /COMPRESS: it says how hard the files written are compressed\n", "winmain"},
        {__LINE__, "rotaline /Threads 2", "/THREADS needs /COMPRESS: only compression runs on more than one thread\n",
         "winmain"},
        {__LINE__, "rotaline /Delete /Compress",
         "/COMPRESS cannot be given with /DELETE: a file that is deleted is written nowhere\n", "winmain"},
        {__LINE__, "rotaline /Apply p.plan /Compress",
         "Option /Compress cannot be given with /APPLY: the plan holds the options of its run\n", "winmain"},
        {__LINE__, "rotaline /Apply p.plan /Level 3",
         "Option /Level cannot be given with /APPLY: the plan holds the options of its run\n", "winmain"},
    };
    if (kOsHasRawCommandLine) {
        // Windows reads an empty value, as typed, as one quote; no name holds one.
        cases.push_back({__LINE__, "rotaline /Source \"\" /Test", "Option /Source has an empty value\n", "winmain"});
        cases.push_back({__LINE__, "rotaline /Test /Target \"", "Option /Target has an empty value\n", "winmain"});
        cases.push_back({__LINE__, "rotaline /Match \"\"", "Option /Match has an empty value\n", "winmain"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.commandLine);
        ExpectFatal(RunChild("ReadOptionsOf", {Hex(c.commandLine)}), c.message, c.module);
    }
}

TEST(KeepSizeOf, TakesDigitsWithOneSuffixOfAPowerOf1024) {
    constexpr uint64_t kUntouched = 99;
    struct Case {
        int line;
        std::string text;
        uint64_t bytes;  // kUntouched: refused
    };
    const Case cases[] = {
        {__LINE__, "0", 0},
        {__LINE__, "1048576", 1048576},
        {__LINE__, "007", 7},
        {__LINE__, "1k", 1024},
        {__LINE__, "1K", 1024},
        {__LINE__, "500m", 500ull << 20},
        {__LINE__, "10G", 10ull << 30},
        {__LINE__, "2t", 2ull << 40},
        {__LINE__, "9223372036854775807", INT64_MAX},
        {__LINE__, "8388607T", 8388607ull << 40},
        // Past 2^63 - 1 bytes, before or after the suffix.
        {__LINE__, "9223372036854775808", kUntouched},
        {__LINE__, "8388608T", kUntouched},
        {__LINE__, "18446744073709551616", kUntouched},
        {__LINE__, std::string(40, '9'), kUntouched},
        // Every other form.
        {__LINE__, "", kUntouched},
        {__LINE__, "G", kUntouched},
        {__LINE__, "1.5G", kUntouched},
        {__LINE__, "10GB", kUntouched},
        {__LINE__, "10GiB", kUntouched},
        {__LINE__, "1P", kUntouched},
        {__LINE__, "1 K", kUntouched},
        {__LINE__, "1KK", kUntouched},
        {__LINE__, "-1", kUntouched},
        {__LINE__, "+1", kUntouched},
        {__LINE__, "0x10", kUntouched},
        {__LINE__, "1\xCB", kUntouched},  // 'K' with its high bit set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": [" << c.text << "]");
        uint64_t bytes = kUntouched;
        EXPECT_EQ(KeepSizeOf(c.text.c_str(), &bytes), c.bytes == kUntouched ? 0 : 1);
        EXPECT_EQ(bytes, c.bytes);
    }
}

}  // namespace
