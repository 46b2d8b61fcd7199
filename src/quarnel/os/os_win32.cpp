// Win32 implementation of the platform seam (see os.h).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os.h"
#include "os_win32_internal.h"

bool OsWiden(const char* text, std::wstring* wide) {
    const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return false;
    wide->resize(static_cast<std::size_t>(length));
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide->data(), length) != length) return false;
    wide->resize(static_cast<std::size_t>(length) - 1);
    return true;
}

// With WC_NO_BEST_FIT_CHARS the system writes the stand-in for every
// character whose conversion would not give it back, and says so.
std::string OsNarrow(const std::wstring& wide, bool* lost) {
    const char standIn[] = {kOsLostCharacter, '\0'};
    BOOL used = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, standIn, &used);
    std::string narrow(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, narrow.data(), length, standIn, &used);
    }
    narrow.resize(narrow.size() - 1);
    *lost = length <= 0 || used != FALSE;
    return narrow;
}

bool OsNarrowExactly(const std::wstring& wide, std::string* narrow) {
    bool lost = false;
    *narrow = OsNarrow(wide, &lost);
    return !lost;
}

namespace {

HANDLE AsHandle(OsLock* lock) { return reinterpret_cast<HANDLE>(lock); }

bool lockExists = false;

std::string AnsiStandingInForLost(const wchar_t* wide) {
    bool lost = false;
    return wide != nullptr ? OsNarrow(wide, &lost) : std::string();
}

}  // namespace

// --- Process lock: a mutex object, which its owner may take again -----------

OsLock* OsLockCreate() {
    if (lockExists) return nullptr;
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (mutex == nullptr) return nullptr;
    lockExists = true;
    return reinterpret_cast<OsLock*>(mutex);
}

int32_t OsLockWait(OsLock* lock) { return WaitForSingleObject(AsHandle(lock), INFINITE) == WAIT_OBJECT_0 ? 1 : 0; }

void OsLockRelease(OsLock* lock) { ReleaseMutex(AsHandle(lock)); }

void OsLockDestroy(OsLock* lock) {
    CloseHandle(AsHandle(lock));
    lockExists = false;
}

// --- Process and thread ---------------------------------------------------

uint32_t OsThreadId() { return GetCurrentThreadId(); }
uint32_t OsProcessId() { return GetCurrentProcessId(); }

// A process that may not be opened exists all the same.
int32_t OsProcessRunning(uint32_t process) {
    if (process == 0) return 0;
    const HANDLE opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (opened == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? 1 : 0;
    DWORD status = 0;
    const bool running = GetExitCodeProcess(opened, &status) != 0 && status == STILL_ACTIVE;
    CloseHandle(opened);
    return running ? 1 : 0;
}

void OsSetCommandLine(const char*) {}

const char* OsCommandLine() { return GetCommandLineA(); }

const char* OsTypedCommandLine() {
    static const std::string typed = AnsiStandingInForLost(GetCommandLineW());
    return typed.c_str();
}

int32_t OsModulePath(char* buffer, int32_t capacity) {
    if (capacity < 1) return 0;
    const DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(capacity));
    // A path that fills the whole buffer was cut: count it as a failure.
    if (length == 0 || length >= static_cast<DWORD>(capacity)) {
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}

OsHandle OsModuleHandle() { return reinterpret_cast<OsHandle>(GetModuleHandleA(nullptr)); }

int32_t OsShowWindowValue() {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
}

int32_t OsCurrentFolder(char* buffer, int32_t capacity) {
    if (capacity < 1) return 0;
    buffer[0] = '\0';
    wchar_t folder[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    // A folder that does not fit gives the size it needs instead.
    if (length == 0 || length >= MAX_PATH) return 0;
    std::string narrow;
    if (!OsNarrowExactly(std::wstring(folder, length), &narrow) ||
        narrow.size() >= static_cast<std::size_t>(capacity)) {
        return 0;
    }
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return 1;
}

// --- Console --------------------------------------------------------------

void OsConsoleAttach() { AllocConsole(); }

OsHandle OsConsoleOutput() { return reinterpret_cast<OsHandle>(GetStdHandle(STD_OUTPUT_HANDLE)); }

namespace {

// No handle, or one that names nothing in this process (a value its parent
// closed), which a file opened later could be given.
bool IsClosed(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    SetLastError(NO_ERROR);
    return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE;
}

}  // namespace

void OsFillClosedStandardStreams() {
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (!IsClosed(GetStdHandle(stream))) continue;
        const HANDLE null =
            CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (null != INVALID_HANDLE_VALUE) SetStdHandle(stream, null);
    }
}

void OsConsoleSetTitle(const char* title) { SetConsoleTitleA(title); }

// A pipe whose reader has gone fails the write (ERROR_NO_DATA), as a full
// disk does.
int32_t OsConsoleWrite(OsHandle console, const char* bytes, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(console), bytes, static_cast<DWORD>(count), &written, nullptr)) {
            return 0;
        }
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);  // nothing taken, and no reason given
            return 0;
        }
        bytes += written;
        count -= written;
    }
    return 1;
}

// --- Folder search --------------------------------------------------------

namespace {

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

void CopyEntry(const WIN32_FIND_DATAA& data, OsFindData* entry) {
    entry->attributes = data.dwFileAttributes;
    entry->creationTime = Ticks(data.ftCreationTime);
    entry->lastAccessTime = Ticks(data.ftLastAccessTime);
    entry->lastWriteTime = Ticks(data.ftLastWriteTime);
    entry->lastWriteRest = 0;
    entry->sizeHigh = data.nFileSizeHigh;
    entry->sizeLow = data.nFileSizeLow;
    entry->reserved0 = data.dwReserved0;
    entry->reserved1 = data.dwReserved1;
    std::memcpy(entry->name, data.cFileName, sizeof entry->name);
    std::memcpy(entry->shortName, data.cAlternateFileName, sizeof entry->shortName);
}

HANDLE AsHandle(OsFind* search) { return reinterpret_cast<HANDLE>(search); }

}  // namespace

OsFind* OsFindFirst(const char* pattern, OsFindData* entry) {
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) return nullptr;
    CopyEntry(data, entry);
    return reinterpret_cast<OsFind*>(search);
}

int32_t OsFindNext(OsFind* search, OsFindData* entry) {
    WIN32_FIND_DATAA data;
    if (!FindNextFileA(AsHandle(search), &data)) return 0;
    CopyEntry(data, entry);
    return 1;
}

void OsFindClose(OsFind* search) { FindClose(AsHandle(search)); }

// Windows lists by path: a folder has no handle of the actions here.
OsFind* OsFindFirstIn(OsFolder*, const char* pattern, OsFindData* entry) { return OsFindFirst(pattern, entry); }

int32_t OsLocalCalendarTime(uint64_t fileTime, OsCalendarTime* local) {
    FILETIME universal = {static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    FILETIME localTime;
    SYSTEMTIME fields;
    if (!FileTimeToLocalFileTime(&universal, &localTime) || !FileTimeToSystemTime(&localTime, &fields)) return 0;
    *local = {fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute};
    return 1;
}

// --- Files ----------------------------------------------------------------

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

// The volume and the file index, which together name one file or folder.
bool Identity(const char* path, BY_HANDLE_FILE_INFORMATION* identity, DWORD extraFlags = 0) {
    const HANDLE entry = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(entry, identity) != 0;
    CloseHandle(entry);
    return known;
}

OsFileId IdOf(const BY_HANDLE_FILE_INFORMATION& identity) {
    return {identity.dwVolumeSerialNumber, (uint64_t{identity.nFileIndexHigh} << 32) | identity.nFileIndexLow};
}

OsFileFacts FactsOf(const BY_HANDLE_FILE_INFORMATION& information) {
    return {IdOf(information), (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
            Ticks(information.ftLastWriteTime)};
}

}  // namespace

bool OsHandleFacts(HANDLE entry, OsFileFacts* facts) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(entry, &information)) return false;
    *facts = FactsOf(information);
    return true;
}

bool OsPathFacts(const wchar_t* path, OsFileFacts* facts, DWORD extraFlags) {
    const HANDLE entry = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return false;
    const bool known = OsHandleFacts(entry, facts);
    CloseHandle(entry);
    return known;
}

// The ANSI listing carries no identity: the entry is opened to ask (a link
// itself, not what it points to).
int32_t OsFindEntryId(const char* folder, const OsFindData* entry, OsFileId* id) {
    const std::string path = std::string(folder) + entry->name;
    BY_HANDLE_FILE_INFORMATION identity;
    if (!Identity(path.c_str(), &identity, FILE_FLAG_OPEN_REPARSE_POINT)) return 0;
    *id = IdOf(identity);
    return 1;
}

int32_t OsFindEntryFacts(const char* folder, OsFindData* entry) {
    const std::string path = std::string(folder) + entry->name;
    BY_HANDLE_FILE_INFORMATION facts;
    if (!Identity(path.c_str(), &facts, FILE_FLAG_OPEN_REPARSE_POINT)) return 0;
    entry->id = IdOf(facts);
    entry->sizeHigh = facts.nFileSizeHigh;
    entry->sizeLow = facts.nFileSizeLow;
    entry->lastWriteTime = Ticks(facts.ftLastWriteTime);
    return 1;
}

// --- Windows names and identity ------------------------------------------

namespace {

// The names' longest wide form: a name of a record, a pattern.
constexpr int kWideTextCapacity = 4 * MAX_PATH;

// The wide form of length bytes of ANSI text into wide; its length. A byte
// the code page does not define converts as the system converts it, to the
// same character each time, so every text has one wide form.
int WideForm(const char* text, int32_t length, wchar_t* wide) {
    if (length <= 0) return 0;
    return MultiByteToWideChar(CP_ACP, 0, text, length, wide, kWideTextCapacity);
}

int32_t CompareAsTheFileSystemFolds(const char* first, int32_t firstLength, const char* second, int32_t secondLength) {
    wchar_t one[kWideTextCapacity];
    wchar_t other[kWideTextCapacity];
    const int oneLength = WideForm(first, firstLength, one);
    const int otherLength = WideForm(second, secondLength, other);
    switch (CompareStringOrdinal(one, oneLength, other, otherLength, TRUE)) {
        case CSTR_LESS_THAN:
            return -1;
        case CSTR_EQUAL:
            return 0;
        default:
            return 1;
    }
}

// The superscript digit as the code page writes it, only where it writes it
// exactly (no best fit: '2' for superscript two is another character).
void WriteSuperscript(wchar_t digit, char* bytes) {
    std::string narrow;
    if (OsNarrowExactly(std::wstring(1, digit), &narrow) && narrow.size() <= 2) {
        std::memcpy(bytes, narrow.c_str(), narrow.size() + 1);
    }
}

OsCodePage ReadAnsiCodePage() {
    OsCodePage page = {};
    page.number = GetACP();
    for (int byte = 0; byte < 256; ++byte) {
        page.lead[byte] = byte != 0 && IsDBCSLeadByteEx(page.number, static_cast<BYTE>(byte)) ? 1 : 0;
    }
    const wchar_t superscripts[] = {0x00B9, 0x00B2, 0x00B3};
    for (int digit = 0; digit < 3; ++digit) WriteSuperscript(superscripts[digit], page.superscripts[digit]);
    page.compareNoCase = CompareAsTheFileSystemFolds;
    return page;
}

// The real name gives name with no character lost or best-fitted.
bool IsExactly(const wchar_t* real, const char* name) {
    std::string narrow;
    return OsNarrowExactly(real, &narrow) && narrow == name;
}

constexpr DWORD kListedAttributes =
    kOsAttributeReadOnly | kOsAttributeHidden | kOsAttributeSystem | kOsAttributeDirectory | kOsAttributeArchive;

}  // namespace

const OsCodePage* OsAnsiCodePage() {
    static const OsCodePage page = ReadAnsiCodePage();
    return &page;
}

int32_t OsTextToUtf8(const char* text, char* buffer, int32_t capacity) {
    if (capacity <= 0) return 0;
    buffer[0] = '\0';
    std::wstring wide;
    if (!OsWiden(text, &wide)) return 0;
    if (wide.empty()) return 1;
    const int wideLength = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0 || length >= capacity) return 0;
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), wideLength, buffer, length, nullptr, nullptr);
    buffer[length] = '\0';
    return 1;
}

int32_t OsMatchName(const char* pattern, const char* name, OsNameMatch* match) {
    *match = OsNameMatch{};
    std::wstring wide;
    if (!OsWiden(pattern, &wide)) return 1;
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW(wide.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return 1;
    match->count = 1;
    match->folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
    match->attributes = data.dwFileAttributes & kListedAttributes;
    match->exact = IsExactly(data.cFileName, name) ? 1 : 0;
    WIN32_FIND_DATAW next;
    if (FindNextFileW(search, &next)) match->count = 2;
    FindClose(search);
    return 1;
}

int32_t OsFileFactsOf(const char* path, OsFileFacts* facts) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!Identity(path, &information)) return 0;
    *facts = FactsOf(information);
    return 1;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A folder's path without the separators that end it, as long as something
// other than a root is left ("C:\\" and "\\" stay as they are): Windows
// drops the dots and blanks that end a last component, but not before a
// separator ("logs...\\" reads as "logs..\\").
std::wstring WithoutEndingSeparators(std::wstring path) {
    std::size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1])) --end;
    if (end > 0 && end < path.size() && path[end - 1] != L':') path.resize(end);
    return path;
}

// The absolute form of path from the wide call; a folder's with its
// separator added after it.
int32_t AbsoluteForm(const char* path, bool folder, char* buffer, int32_t capacity, int32_t* length) {
    *length = 0;
    if (capacity < 1) return kOsAbsoluteFailed;
    buffer[0] = '\0';
    std::wstring wide;
    if (!OsWiden(path[0] != '\0' ? path : ".", &wide)) return kOsAbsoluteInexact;
    if (folder) wide = WithoutEndingSeparators(wide);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return kOsAbsoluteFailed;
    std::wstring absolute(needed, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), needed, absolute.data(), nullptr);
    if (written == 0 || written >= needed) return kOsAbsoluteFailed;
    absolute.resize(written);
    if (folder && absolute.back() != L'\\') absolute += L'\\';
    *length = static_cast<int32_t>(absolute.size());
    if (*length > kOsLongestPath) return kOsAbsoluteTooLong;
    std::string narrow;
    if (!OsNarrowExactly(absolute, &narrow)) return kOsAbsoluteInexact;
    if (narrow.size() >= static_cast<std::size_t>(capacity)) return kOsAbsoluteFailed;
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return kOsAbsoluteDone;
}

}  // namespace

int32_t OsAbsoluteFolder(const char* path, char* buffer, int32_t capacity, int32_t* length) {
    return AbsoluteForm(path, true, buffer, capacity, length);
}

int32_t OsAbsolutePath(const char* path, char* buffer, int32_t capacity, int32_t* length) {
    return AbsoluteForm(path, false, buffer, capacity, length);
}

// --- Heap -----------------------------------------------------------------

void OsHeapKeepReleased() {}  // the C runtime's heap offers no such setting

// --- Time and ending ------------------------------------------------------

void OsSleep(uint32_t milliseconds) { Sleep(milliseconds); }

void OsNotice(const char* title, const char* text) { MessageBoxA(nullptr, text, title, MB_ICONERROR | MB_OK); }

void OsExit(int status) { std::exit(status); }

// --- Log file: the runtime's low-level calls, in text mode --------------------

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

int OsDescriptorAboveZero(int file) {
    if (file != 0) return file;
    const int moved = _dup(file);
    _close(file);
    return moved;
}

// An exclusive create first, so that the open knows whether it made the file.
int32_t OsLogOpen(const char* path, int32_t empty, int32_t* created, int32_t* error) {
    const int mode = _O_WRONLY | _O_TEXT | _O_NOINHERIT | (empty ? _O_TRUNC : _O_APPEND);
    int file = _open(path, mode | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    *created = file >= 0 ? 1 : 0;
    if (file < 0 && errno == EEXIST) file = _open(path, mode | _O_CREAT, _S_IREAD | _S_IWRITE);
    file = OsDescriptorAboveZero(file);
    if (file < 0) {
        *error = errno;
        return 0;
    }
    return file;
}

namespace {

// The runtime's text mode counts the bytes it was given, not the CRs it adds.
int32_t WriteAll(int file, const char* bytes, std::size_t count) {
    while (count > 0) {
        const int written = _write(file, bytes, static_cast<unsigned int>(count));
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;  // nothing taken: no room left
        if (static_cast<std::size_t>(written) >= count) return 0;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

// A byte of the file that no one writes, far beyond the end of any log.
OVERLAPPED WriterLockPlace() {
    OVERLAPPED place = {};
    place.Offset = 0xFFFFFFFF;
    place.OffsetHigh = 0x3FFFFFFF;
    return place;
}

}  // namespace

// The runtime's append mode moves to the end and then writes, two steps
// between which another process's write can land and be written over; its
// text mode may also write one text in pieces. Every writer through this call
// holds a lock of the file meanwhile (on a byte no one writes, so that the lock
// stands in no write's way): one text at a time, each at the end.
int32_t OsSystemLogWrite(int32_t file, const char* bytes, std::size_t count) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    OVERLAPPED place = WriterLockPlace();
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place) != 0;
    const int32_t error = WriteAll(file, bytes, count);
    if (locked) UnlockFileEx(handle, 0, 1, 0, &place);
    return error;
}

int32_t OsSystemLogCommit(int32_t file) { return _commit(file) == 0 ? 0 : errno; }

int32_t OsSystemLogCommitName(const char*) { return 0; }

void OsLogClose(int32_t file) { _close(file); }

int32_t OsLogFileId(int32_t file, OsFileId* id) {
    BY_HANDLE_FILE_INFORMATION identity;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &identity)) return 0;
    *id = IdOf(identity);
    return 1;
}

int32_t OsLogPathId(const char* path, OsFileId* id) {
    BY_HANDLE_FILE_INFORMATION identity;
    if (!Identity(path, &identity)) return 0;
    *id = IdOf(identity);
    return 1;
}

OsHandle OsErrorOutput() { return reinterpret_cast<OsHandle>(GetStdHandle(STD_ERROR_HANDLE)); }

// --- An installed program's log place: none on Windows, which keeps a log
// beside its program; the calls are here for the shared code that asks.

int32_t OsIsSuperuser() { return 0; }

const char* OsEnvironment(const char* name) { return getenv(name); }

int32_t OsPathExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0; }

int32_t OsMakeFolder(const char* path, uint32_t) {
    if (CreateDirectoryA(path, nullptr)) return 0;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
    return static_cast<int32_t>(GetLastError());
}

// --- Clock: the runtime's time and local time -----------------------------------

int64_t OsSystemClockNow() { return static_cast<int64_t>(time(nullptr)); }

int32_t OsSystemClockLocal(int64_t seconds, OsClockTime* local) {
    const auto clock = static_cast<time_t>(seconds);
    const struct tm* fields = localtime(&clock);
    if (fields == nullptr) return 0;
    *local = {fields->tm_year + 1900, fields->tm_mon + 1, fields->tm_mday,
              fields->tm_hour,        fields->tm_min,     fields->tm_sec};
    return 1;
}

// --- System errors ------------------------------------------------------------

#include <cstdio>

int32_t OsLastError() { return static_cast<int32_t>(GetLastError()); }

int32_t OsErrorText(int32_t error, char* buffer, int32_t capacity) {
    if (capacity < 1) return 1;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(capacity), nullptr);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) --length;
    if (length == 0) {
        std::snprintf(buffer, static_cast<std::size_t>(capacity), "system error %ld", static_cast<long>(error));
        return 1;
    }
    buffer[length] = '\0';
    return 1;
}

// --- One run per folder -------------------------------------------------------

// A mutex of the whole system named after the folder's identity, which the
// system gives up for a run that ends without giving it back: its next
// owner is told so (WAIT_ABANDONED).
OsLockResult OsFolderLock(const char*, const OsFileId* id, int32_t exclusive) {
    char name[64];
    std::snprintf(name, sizeof name, "Global\\rotaline-%08lx-%016llx", static_cast<unsigned long>(id->volume),
                  static_cast<unsigned long long>(id->index));
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) return {kOsLockFailed, static_cast<int32_t>(GetLastError()), 0};
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return {waited == WAIT_TIMEOUT ? kOsLockBusy : kOsLockFailed, static_cast<int32_t>(GetLastError()), 0};
    }
    const int32_t outcome = waited == WAIT_ABANDONED ? kOsLockTakenOver : kOsLockHeld;
    if (exclusive == 0) {
        // A dry run only sees that no run holds it, and lets it go at once.
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return {outcome, 0, 0};
    }
    return {outcome, 0, reinterpret_cast<OsHandle>(mutex)};
}

void OsFolderUnlock(OsHandle lock) {
    if (lock == 0) return;
    const auto mutex = reinterpret_cast<HANDLE>(lock);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}
