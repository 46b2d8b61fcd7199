// Windows side of the test support: console capture and child processes.
#include <windows.h>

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

ChildResult RunProgram(const std::vector<std::string>& arguments) {
    ChildResult result;
    std::string commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) commandLine += ' ';
        CmdQuoteArgument(&commandLine, argument.c_str());
    }
    HANDLE out = TemporaryFile(true);
    HANDLE err = TemporaryFile(true);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(arguments[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        result.status = static_cast<int>(status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    result.out = ReadFrom(out, 0);
    result.err = ReadFrom(err, 0);
    CloseHandle(out);
    CloseHandle(err);
    return result;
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

// --- File times --------------------------------------------------------------------------

namespace {

void SetWriteTime(const std::string& path, const FILETIME& universal) {
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    SetFileTime(file, nullptr, nullptr, &universal);
    CloseHandle(file);
}

}  // namespace

void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute) {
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
    SetWriteTime(path, universal);
}

void SetUniversalWriteTime(const std::string& path, long long secondsSince1970) {
    const unsigned long long ticks = (static_cast<unsigned long long>(secondsSince1970) + 11644473600ULL) * 10000000ULL;
    const FILETIME universal = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SetWriteTime(path, universal);
}
