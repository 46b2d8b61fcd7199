// The calls of a file written anew (OsFileContent) on Windows, and the
// first bytes of an entry: the new file is made in a private folder of the
// run (os_files_win32.cpp names it), written and read back through one
// handle, and given its source's times and attributes; it inherits the
// access of the folder it is made in.
#include <windows.h>

#include <cstring>
#include <string>

#include "os.h"
#include "os_win32_internal.h"

// What a content's calls read and write: the source open for reading (and
// never for writing by anyone else), the new file open for reading and
// writing.
struct OsContentFiles {
    HANDLE source;
    HANDLE file;
    const BY_HANDLE_FILE_INFORMATION* facts;  // the source's, at its open
    uint64_t read;                            // of the source, from its start
    uint64_t written;                         // of the new file
    DWORD error;                              // of the first call that failed; 0 while none has
};

namespace {

uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& facts) {
    return (static_cast<uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
}

// A failed call's error, kept for the result; a call that failed without
// one (a write of no bytes) counts as a full disk.
int32_t Fails(OsContentFiles* files) {
    files->error = GetLastError();
    if (files->error == 0) files->error = ERROR_DISK_FULL;
    return 0;
}

OsWriteFileCall writeFile = WriteFile;

// One call moves at most this much, so that a count never overflows a DWORD.
constexpr std::size_t kLargestCall = std::size_t{1} << 30;

}  // namespace

void OsWriteFileReplace(OsWriteFileCall call) { writeFile = call != nullptr ? call : WriteFile; }

int32_t OsContentRead(OsContentFiles* files, void* buffer, uint32_t capacity, uint32_t* got) {
    *got = 0;
    const uint64_t size = SizeOf(*files->facts);
    if (files->read >= size) return 1;
    const uint64_t left = size - files->read;
    const DWORD count = left < capacity ? static_cast<DWORD>(left) : capacity;
    DWORD n = 0;
    if (!ReadFile(files->source, buffer, count, &n, nullptr)) return Fails(files);
    files->read += n;
    *got = n;
    return 1;
}

int32_t OsContentWrite(OsContentFiles* files, const void* bytes, std::size_t count) {
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const DWORD part = static_cast<DWORD>(count < kLargestCall ? count : kLargestCall);
        // At its own offset: a read back moves the handle's file position.
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(files->written);
        where.OffsetHigh = static_cast<DWORD>(files->written >> 32);
        DWORD n = 0;
        if (!writeFile(files->file, at, part, &n, &where) || n == 0) {
            if (GetLastError() == 0) SetLastError(ERROR_DISK_FULL);
            return Fails(files);
        }
        at += n;
        count -= n;
        files->written += n;
    }
    return 1;
}

int32_t OsContentReadBack(OsContentFiles* files, uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    *got = 0;
    auto* at = static_cast<char*>(buffer);
    while (*got < count) {
        const uint64_t from = offset + *got;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(from);
        where.OffsetHigh = static_cast<DWORD>(from >> 32);
        const std::size_t left = count - *got;
        DWORD n = 0;
        if (!ReadFile(files->file, at + *got, static_cast<DWORD>(left < kLargestCall ? left : kLargestCall), &n,
                      &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return Fails(files);
        }
        if (n == 0) break;
        *got += n;
    }
    return 1;
}

int32_t OsContentSync(OsContentFiles* files) { return OsFlushFile(files->file) ? 1 : Fails(files); }

uint64_t OsContentSourceSize(const OsContentFiles* files) { return SizeOf(*files->facts); }

int64_t OsContentSourceWritten(const OsContentFiles* files) {
    constexpr int64_t kTicksPerSecond = 10000000;
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    const FILETIME& time = files->facts->ftLastWriteTime;
    const auto ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return ticks / kTicksPerSecond - kSecondsFrom1601To1970;
}

namespace {

OsFileResult Failed(DWORD error) { return {kOsFileFailed, OsRuntimeError(error)}; }

// A content's call that failed: the error of the read or write that failed,
// else (the check) a file that is not what was written.
OsFileResult ContentResult(int32_t done, const OsContentFiles& files) {
    if (done != 0) return {kOsFileDone, 0};
    return files.error != 0 ? Failed(files.error) : OsFileResult{kOsFileNotWhole, 0};
}

// The source's times, and with keepAttributes its attributes as a new file
// may have them (what the file system decides, such as compression or
// sparseness, is its own).
bool KeepTimes(HANDLE file, const BY_HANDLE_FILE_INFORMATION& facts, bool keepAttributes) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic = {};
    const auto ticks = [](const FILETIME& time) {
        LARGE_INTEGER value;
        value.LowPart = time.dwLowDateTime;
        value.HighPart = static_cast<LONG>(time.dwHighDateTime);
        return value;
    };
    basic.CreationTime = ticks(facts.ftCreationTime);
    basic.LastAccessTime = ticks(facts.ftLastAccessTime);
    basic.LastWriteTime = ticks(facts.ftLastWriteTime);
    basic.ChangeTime.QuadPart = 0;  // the system's own
    // 0 leaves the attributes as they are; FILE_ATTRIBUTE_NORMAL clears them.
    const DWORD kept = facts.dwFileAttributes & kKept;
    basic.FileAttributes = !keepAttributes ? 0 : kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace

HANDLE OsCreateContentFile(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void OsDiscardContentFile(HANDLE file) {
    FILE_DISPOSITION_INFO gone = {TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(file);
}

OsFileResult OsWriteContent(const OsFileContent& content, HANDLE source, const BY_HANDLE_FILE_INFORMATION& facts,
                            HANDLE file) {
    OsContentFiles files{source, file, &facts, 0, 0, 0};
    OsFileResult result = ContentResult(content.write(content.context, &files), files);
    if (result.outcome == kOsFileDone && !KeepTimes(file, facts, false)) result = Failed(GetLastError());
    if (result.outcome == kOsFileDone && !OsFlushFile(file)) result = Failed(GetLastError());
    if (result.outcome == kOsFileDone) result = ContentResult(content.check(content.context, &files), files);
    // Set last, once the file is read back: reading may move its access
    // time, and a read-only file could no longer be discarded.
    if (result.outcome == kOsFileDone && !KeepTimes(file, facts, true)) result = Failed(GetLastError());
    return result;
}

int32_t OsEntryFirstBytes(const OsFolder* folder, const char* name, int32_t followLink, uint8_t* bytes, int32_t count,
                          int32_t* got) {
    *got = 0;
    const std::wstring path = OsEntryPath(folder, name);
    // Opened without waiting on a writer, and judged on the handle: only a
    // file on a disk (never a device, a pipe or a folder) is read, and a
    // reparse point is read through only where the action follows it.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink != 0 ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION facts;
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    DWORD n = 0;
    bool read = true;
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &facts) &&
        (facts.dwFileAttributes & kNotAFile) == 0) {
        read = ReadFile(file, bytes, static_cast<DWORD>(count), &n, nullptr) != 0;
    }
    CloseHandle(file);
    if (!read) return 0;
    *got = static_cast<int32_t>(n);
    return 1;
}
