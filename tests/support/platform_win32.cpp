// Windows side of the test support: console capture and child processes.
#include <windows.h>
// After windows.h, which they build on.
#include <tlhelp32.h>
#include <winternl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture.h"
#include "child.h"
#include "files.h"
#include "platform.h"
#include "quarnel/cmdline_internal.h"
#include "quarnel/os/os.h"

namespace {

// A temporary file that the system deletes when its last handle closes.
HANDLE TemporaryFile(bool inheritable) {
    char folder[MAX_PATH];
    char path[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    GetTempFileNameA(folder, "qrn", 0, path);
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, inheritable ? TRUE : FALSE};
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &security, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

LONGLONG FileSize(HANDLE file) {
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    return size.QuadPart;
}

// Reads from offset to the end, then leaves the file position at the end.
std::string ReadFrom(HANDLE file, LONGLONG offset) {
    LARGE_INTEGER place = {};
    place.QuadPart = offset;
    SetFilePointerEx(file, place, nullptr, FILE_BEGIN);
    std::string text;
    char chunk[4096];
    for (DWORD got = 0; ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0;) text.append(chunk, got);
    return text;
}

// The channel takes the console handle once per process, so the whole test
// program writes its console output into one file and each capture reads
// what was added while it ran.
HANDLE captureFile = INVALID_HANDLE_VALUE;

std::wstring Wide(UINT codePage, const std::string& text) {
    const int length = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length) - 1);
    return wide;
}

std::string Narrow(UINT codePage, const std::wstring& wide) {
    const int length = WideCharToMultiByte(codePage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(length) - 1);
    return text;
}

}  // namespace

struct ConsoleCapture::State {
    LONGLONG start = 0;
    bool done = false;
    std::string text;
};

void PrepareConsoleCapture() {
    captureFile = TemporaryFile(false);
    SetStdHandle(STD_OUTPUT_HANDLE, captureFile);
}

ConsoleCapture::ConsoleCapture() : state_(new State) { state_->start = FileSize(captureFile); }

std::string ConsoleCapture::Text() {
    if (!state_->done) {
        state_->text = ReadFrom(captureFile, state_->start);
        state_->done = true;
    }
    return state_->text;
}

ConsoleCapture::~ConsoleCapture() { delete state_; }

namespace {

std::string CommandLineOf(const std::vector<std::string>& arguments) {
    std::string commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) commandLine += ' ';
        CmdQuoteArgument(&commandLine, argument.c_str());
    }
    return commandLine;
}

// Starts the program with its command line in the ANSI code page, or (wide)
// in UTF-8 through the wide call.
bool Start(const std::vector<std::string>& arguments, bool wide, STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
    std::string commandLine = CommandLineOf(arguments);
    if (wide) {
        std::wstring line = Wide(CP_UTF8, commandLine);
        return CreateProcessW(Wide(CP_UTF8, arguments[0]).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              nullptr, startup, process) != 0;
    }
    STARTUPINFOA narrow = {};
    narrow.cb = sizeof narrow;
    narrow.dwFlags = startup->dwFlags;
    narrow.hStdInput = startup->hStdInput;
    narrow.hStdOutput = startup->hStdOutput;
    narrow.hStdError = startup->hStdError;
    return CreateProcessA(arguments[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &narrow, process) != 0;
}

// Runs the program with out as its standard output (read back when
// collectOut) and collects its standard error.
ChildResult Run(const std::vector<std::string>& arguments, bool wide, HANDLE out, bool collectOut) {
    ChildResult result;
    HANDLE err = TemporaryFile(true);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    if (Start(arguments, wide, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        result.status = static_cast<int>(status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (collectOut) result.out = ReadFrom(out, 0);
    result.err = ReadFrom(err, 0);
    CloseHandle(out);
    CloseHandle(err);
    return result;
}

}  // namespace

ChildResult RunProgram(const std::vector<std::string>& arguments) {
    return Run(arguments, false, TemporaryFile(true), true);
}

ChildResult RunProgramAsTyped(const std::vector<std::string>& arguments) {
    return Run(arguments, true, TemporaryFile(true), true);
}

// Windows has no full device; a pipe whose reader has gone fails every write.
ChildResult RunProgramTo(const std::vector<std::string>& arguments, ChildOutput output) {
    if (output == ChildOutput::kClosed) return Run(arguments, false, nullptr, false);
    if (output != ChildOutput::kClosedPipe) return RunProgram(arguments);
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    if (!CreatePipe(&reading, &writing, &security, 0)) return {};
    CloseHandle(reading);
    return Run(arguments, false, writing, false);
}

bool NoticeGoesToStandardError() { return false; }

bool BuiltForWindows() { return true; }

ExclusiveOpen::ExclusiveOpen(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    held_ = file != INVALID_HANDLE_VALUE;
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

ExclusiveOpen::~ExclusiveOpen() {
    if (held_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// --- Names and processes -------------------------------------------------------

std::string AnsiFromUtf8(const std::string& utf8) { return Narrow(CP_ACP, Wide(CP_UTF8, utf8)); }

namespace {

// Wine's own call: a Linux path, in UTF-8, on the process heap; empty where
// it is not Wine.
std::string LinuxPath(const std::string& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return {};
    char* converted = unixName(Wide(CP_UTF8, path).c_str());
    if (converted == nullptr) return {};
    std::string linux = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return linux;
}

}  // namespace

// Wine starts a Linux program without waiting for it: the shell writes its
// output and status into files of its own, the status last and renamed into
// place whole, and the test waits for that file.
ChildResult RunLinuxShell(const std::string& script, const std::vector<std::string>& paths) {
    static int serial = 0;
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("linux-shell-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++)))
                                 .string();
    const std::string scriptFile = base + ".sh";
    std::ofstream(scriptFile, std::ios::binary) << script;
    // Its own file too: the command line then holds no quotes.
    const std::string wrapperFile = base + ".wrap";
    std::ofstream(wrapperFile, std::ios::binary) << "script=$1 out=$2 err=$3 status=$4; shift 4\n"
                                                    "(sh -c \"$(cat \"$script\")\" \"$@\") >\"$out\" 2>\"$err\"\n"
                                                    "echo $? >\"$status.part\" && mv \"$status.part\" \"$status\"\n";
    std::vector<std::string> arguments{"Z:\\bin\\sh"};
    for (const std::string& path : {wrapperFile, scriptFile, base + ".out", base + ".err", base + ".status"}) {
        arguments.push_back(LinuxPath(path));
    }
    for (const std::string& path : paths) arguments.push_back(LinuxPath(path));
    ChildResult result;
    for (const std::string& argument : arguments) {
        if (argument.empty()) return result;
    }
    RunProgram(arguments);
    // Far more than any shell command of the tests takes on a loaded machine.
    constexpr int kWaitMilliseconds = 300000;
    std::error_code ignored;
    for (int waited = 0; !std::filesystem::exists(base + ".status") && waited < kWaitMilliseconds; waited += 20) {
        Sleep(20);
    }
    if (std::filesystem::exists(base + ".status")) {
        result.status = std::stoi("0" + ReadFile(base + ".status"));
        result.out = ReadFile(base + ".out");
        result.err = ReadFile(base + ".err");
    }
    for (const char* end : {".wrap", ".sh", ".out", ".err", ".status"}) std::filesystem::remove(base + end, ignored);
    return result;
}

std::filesystem::path VerbatimFolder(const std::string& folder) {
    std::string path = LinuxPath(folder);
    if (path.empty()) return {};
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return std::filesystem::path(u8"\\\\?\\unix") / std::u8string(path.begin() + 1, path.end());
}

namespace {

DWORD ParentProcessId() {
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    const HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(processes, &entry); more; more = Process32Next(processes, &entry)) {
        if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    }
    CloseHandle(processes);
    return parent;
}

}  // namespace

// Read from the parent's process parameters, where the system keeps it.
std::string ParentCommandLine() {
    const HANDLE parent = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ParentProcessId());
    if (parent == nullptr) return "";
    PROCESS_BASIC_INFORMATION basic = {};
    PEB block = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    std::wstring line;
    if (NtQueryInformationProcess(parent, ProcessBasicInformation, &basic, sizeof basic, nullptr) == 0 &&
        ReadProcessMemory(parent, basic.PebBaseAddress, &block, sizeof block, nullptr) &&
        ReadProcessMemory(parent, block.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
        line.resize(parameters.CommandLine.Length / sizeof(wchar_t));
        ReadProcessMemory(parent, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length, nullptr);
    }
    CloseHandle(parent);
    return Narrow(CP_UTF8, line);
}

// --- File times --------------------------------------------------------------------------

namespace {

void SetWriteTime(HANDLE file, const FILETIME& universal) {
    SetFileTime(file, nullptr, nullptr, &universal);
    CloseHandle(file);
}

void SetWriteTime(const std::string& path, const FILETIME& universal) {
    SetWriteTime(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                 universal);
}

void SetWriteTime(const std::filesystem::path& path, const FILETIME& universal) {
    SetWriteTime(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                 universal);
}

FILETIME UniversalOfLocal(int year, int month, int day, int hour, int minute) {
    SYSTEMTIME fields = {};
    fields.wYear = static_cast<WORD>(year);
    fields.wMonth = static_cast<WORD>(month);
    fields.wDay = static_cast<WORD>(day);
    fields.wHour = static_cast<WORD>(hour);
    fields.wMinute = static_cast<WORD>(minute);
    FILETIME local;
    FILETIME universal;
    SystemTimeToFileTime(&fields, &local);
    LocalFileTimeToFileTime(&local, &universal);
    return universal;
}

}  // namespace

void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute) {
    SetWriteTime(path, UniversalOfLocal(year, month, day, hour, minute));
}

void SetLocalWriteTimeOf(const std::filesystem::path& path, int year, int month, int day, int hour, int minute) {
    SetWriteTime(path, UniversalOfLocal(year, month, day, hour, minute));
}

void SetUniversalWriteTime(const std::string& path, long long secondsSince1970, long nanoseconds) {
    const unsigned long long ticks =
        (static_cast<unsigned long long>(secondsSince1970) + 11644473600ULL) * 10000000ULL +
        static_cast<unsigned long long>(nanoseconds / 100);
    const FILETIME universal = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SetWriteTime(path, universal);
}
