// The Windows file actions of the platform seam (see os.h): one command of
// the command interpreter per file, landing through private folders of the
// run, judged by the files' identities and named last with one rename that
// never replaces. The steps of the process itself use the wide calls on the
// exact wide form of each name (the caller has shown that the name's ANSI
// form is exact); the interpreter is given the ANSI texts.
//
// The private folders of a run, and what each holds at most:
//   SOURCE\.rotaline-PPPPPPPP-NNNN\run          the record of the run
//   SOURCE\.rotaline-PPPPPPPP-NNNN\file\NAME    a moved or deleted file, taken out of reach
//   SOURCE\.rotaline-PPPPPPPP-NNNN\gzip\NAME    a moved file written anew (compressed), out of reach
//   TARGET\.rotaline-PPPPPPPP-NNNN\run
//   TARGET\.rotaline-PPPPPPPP-NNNN\in\NAME      what a move or a copy put there; a file written anew is
//                                              made there under a temporary private name
//   TARGET\.rotaline-PPPPPPPP-NNNN\old\NAME     the target's file of that name, while a copy replaces it
// A run that is stopped outright leaves at most one file in them (and a file
// written anew beside its source), which PutRight (the next run's recovery,
// or this run's own end) puts right. Where the target is the source folder
// itself (a file compressed in place), the run has one private folder there,
// which holds all of these.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os.h"
#include "os_win32_internal.h"

struct OsFolder {
    std::string path;   // absolute, ending in its separator, in the ANSI code page
    std::wstring wide;  // the same, for the wide calls
    OsFileId id;
};

namespace {

OsFileResult Done() { return {kOsFileDone, 0}; }
OsFileResult Outcome(OsFileOutcome outcome, int32_t detail = 0) { return {outcome, detail}; }
OsFileResult Failed(DWORD error) { return {kOsFileFailed, OsRuntimeError(error)}; }
bool IsDone(const OsFileResult& result) { return result.outcome == kOsFileDone; }

bool SameId(const OsFileId& one, const OsFileId& other) {
    return one.volume == other.volume && one.index == other.index;
}

bool NameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }
bool NotThere(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

std::wstring Ascii(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// The wide form of a name or path whose ANSI form the caller has shown to be
// exact.
std::wstring Wide(const char* text) {
    std::wstring wide;
    OsWiden(text, &wide);
    return wide;
}

std::string Ansi(const std::wstring& wide) {
    bool lost = false;
    return OsNarrow(wide, &lost);
}

// A path for the calls that make and remove folders, which take no more
// than 248 characters in the usual form: the same path, verbatim.
std::wstring Verbatim(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

bool Facts(const std::wstring& path, OsFileFacts* facts) {
    return OsPathFacts(path.c_str(), facts, FILE_FLAG_OPEN_REPARSE_POINT);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

OsMoveFileCall moveFile = MoveFileExW;
OsFlushFileCall flushFile = FlushFileBuffers;

// A rename that never replaces; 0, or the system's error.
DWORD Rename(const std::wstring& from, const std::wstring& to, DWORD flags = 0) {
    return moveFile(from.c_str(), to.c_str(), flags) ? 0 : GetLastError();
}

// The names in folder (ending in its separator), "." and ".." left out.
std::vector<std::wstring> NamesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return names;
}

}  // namespace

void OsMoveFileReplace(OsMoveFileCall call) { moveFile = call != nullptr ? call : MoveFileExW; }

void OsFlushFileReplace(OsFlushFileCall call) { flushFile = call != nullptr ? call : FlushFileBuffers; }

BOOL OsFlushFile(HANDLE file) { return flushFile(file); }

std::wstring OsEntryPath(const OsFolder* folder, const char* name) { return folder->wide + Wide(name); }

// --- Folders ----------------------------------------------------------------

OsFolder* OsFolderOpen(const char* path, OsFileResult* result) {
    auto* folder = new OsFolder{path, {}, {}};
    OsFileFacts facts;
    const DWORD attributes =
        OsWiden(path, &folder->wide) ? GetFileAttributesW(folder->wide.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        !OsPathFacts(folder->wide.c_str(), &facts, 0)) {
        *result = attributes == INVALID_FILE_ATTRIBUTES ? Failed(GetLastError()) : Outcome(kOsFileNotRegular);
        delete folder;
        return nullptr;
    }
    folder->id = facts.id;
    *result = Done();
    return folder;
}

int32_t OsFolderSame(const OsFolder* first, const OsFolder* second) { return SameId(first->id, second->id) ? 1 : 0; }

int32_t OsFolderId(const OsFolder* folder, OsFileId* id) {
    *id = folder->id;
    return 1;
}

OsFileResult OsFolderSync(OsFolder*) { return Done(); }

int32_t OsFolderEntryFacts(const OsFolder* folder, const char* name, OsFileFacts* facts) {
    return Facts(folder->wide + Wide(name), facts) ? 1 : 0;
}

// --- The command interpreter ------------------------------------------------

namespace {

int32_t (*replacedRunner)(const char* command, uint32_t limitMilliseconds) = nullptr;
uint32_t commandBase = kOsCommandBaseMilliseconds;

// Set by the console control handler, on a thread of its own; the main
// thread ends the run at the next step that can (HonourStop).
std::atomic<bool> stopAsked{false};
HANDLE stopEvent = nullptr;   // set with stopAsked: a command under way is ended
HANDLE endedEvent = nullptr;  // set once the run's private folders are gone

// What a child is given to end by itself once a stop is asked (it receives
// the same console event).
constexpr DWORD kChildEndMilliseconds = 1000;

// A pipe that holds the answer No and then ends, for the interpreter's
// standard input: the read end, which the interpreter inherits. Wine's cmd
// asks again and again at the end of its input (it does not take it for No),
// so the answer is written out.
HANDLE AnswerNo() {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inherited, 0)) return nullptr;
    SetHandleInformation(writing, HANDLE_FLAG_INHERIT, 0);
    const char answer[] = "N\r\n";
    DWORD written = 0;
    const bool whole = WriteFile(writing, answer, sizeof answer - 1, &written, nullptr) && written == sizeof answer - 1;
    CloseHandle(writing);
    if (!whole) {
        CloseHandle(reading);
        return nullptr;
    }
    return reading;
}

// Waits for the child for at most limit milliseconds, or until a stop is
// asked and the child has had its moment to end; a child still running then
// is ended. 1 when it ended by itself.
bool WaitFor(HANDLE child, uint32_t limit) {
    const HANDLE both[] = {child, stopEvent};
    const DWORD count = stopEvent != nullptr ? 2 : 1;
    const DWORD woken = WaitForMultipleObjects(count, both, FALSE, limit);
    if (woken == WAIT_OBJECT_0) return true;
    if (woken == WAIT_OBJECT_0 + 1 && WaitForSingleObject(child, kChildEndMilliseconds) == WAIT_OBJECT_0) return true;
    TerminateProcess(child, 1);
    WaitForSingleObject(child, INFINITE);
    return false;
}

// Started as system() starts its interpreter: output handles and environment
// inherited, the same console; its input is the answer No.
int32_t RunInterpreter(const char* command, uint32_t limit) {
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return -1;
    const std::string program = std::string(folder) + "\\cmd.exe";
    std::string line = "\"" + program + "\" /d /c " + command;
    const HANDLE answer = AnswerNo();
    if (answer == nullptr) return -1;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = answer;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    const bool started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process) != 0;
    CloseHandle(answer);
    if (!started) return -1;
    const bool ended = WaitFor(process.hProcess, limit);
    DWORD status = 0;
    const bool known = GetExitCodeProcess(process.hProcess, &status) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!ended) return kOsCommandEnded;
    return known ? static_cast<int32_t>(status) : -1;
}

// The bound of a command on a file of size bytes: far more than a copy of it
// to a slow disk takes.
uint32_t LimitFor(uint64_t size) {
    const uint64_t limit = commandBase + (size >> 20) * 1000;
    return limit < INFINITE ? static_cast<uint32_t>(limit) : INFINITE - 1;
}

}  // namespace

int32_t OsRunCommand(const char* command, uint32_t limitMilliseconds) {
    return replacedRunner != nullptr ? replacedRunner(command, limitMilliseconds)
                                     : RunInterpreter(command, limitMilliseconds);
}

void OsRunCommandReplace(int32_t (*run)(const char* command, uint32_t limitMilliseconds)) { replacedRunner = run; }

void OsCommandTimeReplace(uint32_t baseMilliseconds) {
    commandBase = baseMilliseconds != 0 ? baseMilliseconds : kOsCommandBaseMilliseconds;
}

int32_t OsComposeCommand(char* command, std::initializer_list<const char*> parts) {
    std::size_t length = 0;
    for (const char* part : parts) length += std::strlen(part);
    command[0] = '\0';
    if (length >= static_cast<std::size_t>(kOsCommandCapacity)) return 0;
    char* end = command;
    for (const char* part : parts) {
        const std::size_t size = std::strlen(part);
        std::memcpy(end, part, size);
        end += size;
    }
    *end = '\0';
    return 1;
}

// --- What each action names ---------------------------------------------------

namespace {

const char kRecordName[] = "run";
const char kFileFolder[] = "file";  // in source: the file taken out of reach
const char kGzipFolder[] = "gzip";  // in source: the source of a file written anew, out of reach
const char kInFolder[] = "in";      // in target: what a command put there
const char kOldFolder[] = "old";    // in target: a file being replaced

std::string PrivateName(const char* prefix, DWORD process, unsigned serial) {
    const OsPrivateName fields = {kOsPrivateFolder, static_cast<uint32_t>(process), serial, 0, 0, nullptr};
    char name[MAX_PATH];
    int32_t withName = 0;
    OsPrivateNameFormat(prefix, &fields, name, sizeof name, &withName);
    return name;
}

// The paths and the command of one action, composed from its folders, a
// private folder name and its names.
struct Composed {
    std::vector<std::string> paths;  // every path a step of the action uses, in ANSI
    char command[kOsCommandCapacity];
    bool commandFits;
};

std::string InPrivate(const OsFolder* folder, const std::string& privateName, const char* part, const char* name) {
    return folder->path + privateName + "\\" + part + "\\" + name;
}

// The longest temporary private name that a file written anew is made under.
std::string LongestTemporary(const char* prefix) {
    const OsPrivateName fields = {kOsPrivateTemporary, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, nullptr};
    char name[MAX_PATH];
    int32_t withName = 0;
    OsPrivateNameFormat(prefix, &fields, name, sizeof name, &withName);
    return name;
}

// A move or a copy written anew runs no command: its paths are the source,
// for a move the source out of reach, the new file in the making and its
// name in the target.
void ComposeWrittenAnew(OsFileActionKind kind, const OsFileAction& action, const std::string& privateName,
                        Composed* composed) {
    const char* name = action.name;
    composed->paths = {
        action.source->path + name,
        InPrivate(action.target, privateName, kInFolder, LongestTemporary(action.temporaryPrefix).c_str()),
        action.target->path + action.writtenName};
    if (kind == kOsActionMove) composed->paths.push_back(InPrivate(action.source, privateName, kGzipFolder, name));
    composed->command[0] = '\0';
    composed->commandFits = true;
}

void Compose(OsFileActionKind kind, const OsFileAction& action, const std::string& privateName, Composed* composed) {
    if (action.content != nullptr) return ComposeWrittenAnew(kind, action, privateName, composed);
    const char* name = action.name;
    const std::string away = kind != kOsActionCopy ? InPrivate(action.source, privateName, kFileFolder, "") : "";
    switch (kind) {
        case kOsActionMove: {
            const std::string in = InPrivate(action.target, privateName, kInFolder, "");
            composed->paths = {action.source->path + name, away + name, in + name, action.target->path + name};
            // The in folder without its separator: Wine's move joins a folder
            // given with one and the name with another, one character more.
            const std::string into = in.substr(0, in.size() - 1);
            composed->commandFits =
                OsComposeCommand(composed->command, {"move /-Y \"", away.c_str(), action.commandName, "\" \"",
                                                     into.c_str(), "\" >nul"}) == 1;
            break;
        }
        case kOsActionCopy: {
            const std::string in = InPrivate(action.target, privateName, kInFolder, "");
            const std::string old = InPrivate(action.target, privateName, kOldFolder, name);
            composed->paths = {action.source->path + name, in + name, old, action.target->path + name};
            composed->commandFits =
                OsComposeCommand(composed->command, {"copy /Y \"", action.source->path.c_str(), action.commandName,
                                                     "\" \"", in.c_str(), "\" >nul"}) == 1;
            break;
        }
        case kOsActionDelete:
            composed->paths = {action.source->path + name, away + name};
            composed->commandFits =
                OsComposeCommand(composed->command, {"del /Q /A \"", away.c_str(), action.commandName, "\""}) == 1;
            break;
    }
}

int32_t Characters(const std::string& path) {
    return MultiByteToWideChar(CP_ACP, 0, path.c_str(), static_cast<int>(path.size()), nullptr, 0);
}

OsFileResult Fits(const Composed& composed) {
    for (const std::string& path : composed.paths) {
        if (Characters(path) > kOsLongestPath) return Outcome(kOsFilePathTooLong);
    }
    return composed.commandFits ? Done() : Outcome(kOsFileCommandTooLong);
}

}  // namespace

OsFileResult OsFileActionFits(OsFileActionKind kind, const OsFileAction* action) {
    Composed composed;
    Compose(kind, *action, PrivateName(action->temporaryPrefix, 0, 0), &composed);
    return Fits(composed);
}

// --- Putting right what a run left --------------------------------------------

namespace {

// One run's private folders, as its record, or the run itself, knows them.
// Each path ends in its separator; a private folder's is empty where the run
// has none there, or where it cannot be reached.
struct Pair {
    OsFileActionKind kind = kOsActionMove;
    std::wstring source;         // the folder a moved or deleted file came from
    std::wstring sourcePrivate;  // its private folder
    std::wstring target;
    std::wstring targetPrivate;
    std::wstring keptSuffix;     // what NAME gets where its name is taken: the prefix and the run's process id
    std::string prefix;          // of the private names: a file written anew is made in in under a temporary one
    std::wstring contentSuffix;  // what a file written anew adds to its source's name in the target (.gz)
};

// What putting right tells (nothing, for the run's own end), and whether it
// changes anything.
struct Report {
    int32_t change;
    const OsRecovery* way;  // null: nothing is told
};

// A file in a private folder: its path, the user's folder that the private
// folder lies in, and what it was under way for (an OsPrivateKind).
struct Entry {
    std::wstring path;
    std::wstring folder;
    std::wstring name;
    int32_t kind;
};

OsPrivateKind KindOfAction(OsFileActionKind action) {
    switch (action) {
        case kOsActionMove:
            return kOsPrivateMove;
        case kOsActionCopy:
            return kOsPrivateCopy;
        case kOsActionDelete:
            break;
    }
    return kOsPrivateDelete;
}

// Tells what became of entry: step, under putAs (a name in its folder).
void Say(const Report* report, const Entry& entry, OsRecoveryStep step, const std::wstring& putAs,
         OsFileResult failure = {kOsFileDone, 0}) {
    if (report->way == nullptr) return;
    const std::string privateName = Ansi(entry.path.substr(entry.folder.size()));
    const std::string name = Ansi(entry.name);
    const std::string as = Ansi(putAs);
    // A move finished under the file's own name needs no second name.
    const bool named = !putAs.empty() && !(step == kOsRecoveryFinished && putAs == entry.name);
    const OsRecovered recovered{step, entry.kind, privateName.c_str(), name.c_str(), named ? as.c_str() : nullptr,
                                0,    failure};
    report->way->report(report->way->context, &recovered);
}

void SayFailed(const Report* report, const Entry& entry, DWORD error) {
    Say(report, entry, kOsRecoveryFailed, L"", Failed(error));
}

// Names entry's file in folder under its name, never replacing: or, where
// the name is taken, NAME and the kept suffix; else it stays.
void NameBack(const Entry& entry, const std::wstring& folder, const Pair& pair, OsRecoveryStep step, Report* report) {
    const std::wstring kept = entry.name + pair.keptSuffix;
    if (report->change == 0) {
        Say(report, entry, step, Exists(folder + entry.name) ? kept : entry.name);
    } else if (Rename(entry.path, folder + entry.name) == 0) {
        Say(report, entry, step, entry.name);
    } else if (Rename(entry.path, folder + kept) == 0) {
        Say(report, entry, step, kept);
    } else {
        SayFailed(report, entry, GetLastError());
    }
}

// Keeps entry's file in folder under its name and the kept suffix: a move
// finished where it cannot be told whether its source is gone.
void KeepBeside(const Entry& entry, const std::wstring& folder, const Pair& pair, Report* report) {
    const std::wstring kept = entry.name + pair.keptSuffix;
    if (report->change == 0 || Rename(entry.path, folder + kept) == 0) {
        Say(report, entry, kOsRecoveryFinished, kept);
    } else {
        SayFailed(report, entry, GetLastError());
    }
}

// Removes a copy that was in the making.
void Remove(Entry entry, Report* report) {
    entry.kind = kOsPrivateTemporary;
    if (report->change == 0 || DeleteFileW(entry.path.c_str())) {
        Say(report, entry, kOsRecoveryRemoved, L"");
    } else {
        SayFailed(report, entry, GetLastError());
    }
}

// The same file, as far as a copy across volumes keeps it.
bool SameWrite(const OsFileFacts& one, const OsFileFacts& other) {
    return one.size == other.size && one.lastWriteTime == other.lastWriteTime;
}

// A file written anew in the making has a temporary private name.
bool IsTemporary(const Pair& pair, const std::wstring& name) {
    OsPrivateName parsed;
    return !pair.prefix.empty() &&
           OsPrivateNameParse(pair.prefix.c_str(), Ansi(name).c_str(), &parsed) == kOsPrivateTemporary;
}

// Removes a file that was taken out of reach, a read-only one too: a move
// written anew that is finished.
DWORD RemoveTaken(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (DeleteFileW(path.c_str())) return 0;
    const DWORD error = GetLastError();
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path.c_str(), attributes);
    return error;
}

// The source of a move written anew, out of reach: while its new file is in
// the making (a temporary in the target's in folder) it goes back, and that
// file goes with the in folder's; once the new file has its name in the
// target (NAME and the content suffix, named only once its check had
// passed), the move is finished and the source goes. Where the target's
// private folder cannot be seen, it goes back.
void PutRightWrittenAnew(const Pair& pair, const Entry& away, Report* report) {
    bool making = pair.targetPrivate.empty();
    for (const std::wstring& name :
         making ? std::vector<std::wstring>{} : NamesIn(pair.targetPrivate + Ascii(kInFolder) + L"\\")) {
        making = making || IsTemporary(pair, name);
    }
    if (making || pair.contentSuffix.empty() || !Exists(pair.target + away.name + pair.contentSuffix)) {
        return NameBack(away, pair.source, pair, kOsRecoveryPutBack, report);
    }
    if (const DWORD error = report->change != 0 ? RemoveTaken(away.path) : 0; error != 0) {
        return SayFailed(report, away, error);
    }
    Say(report, away, kOsRecoveryFinished, L"");
}

// A file a move put into the target's in folder: named there where the
// source's private folder shows the move done (the source left it); where
// that cannot be seen, removed if its source is back in place, else kept
// under a name of its own. A file written anew that is still there was not
// named: it goes.
void PutRightArrived(const Pair& pair, const Entry& arrived, Report* report) {
    if (pair.kind == kOsActionCopy || IsTemporary(pair, arrived.name)) return Remove(arrived, report);
    if (!pair.sourcePrivate.empty()) return NameBack(arrived, pair.target, pair, kOsRecoveryFinished, report);
    OsFileFacts copy;
    OsFileFacts original;
    if (!pair.source.empty() && Facts(arrived.path, &copy) && Facts(pair.source + arrived.name, &original) &&
        SameWrite(copy, original)) {
        return Remove(arrived, report);
    }
    KeepBeside(arrived, pair.target, pair, report);
}

// The entries of one part (file, in, old) of a private folder in folder.
std::vector<Entry> EntriesOf(const std::wstring& top, const char* part, const std::wstring& folder, int32_t kind) {
    std::vector<Entry> entries;
    const std::wstring in = top + Ascii(part) + L"\\";
    for (const std::wstring& name : NamesIn(in)) entries.push_back({in + name, folder, name, kind});
    return entries;
}

void PutRight(const Pair& pair, Report* report) {
    const int32_t kind = KindOfAction(pair.kind);
    if (!pair.sourcePrivate.empty()) {
        for (const Entry& away : EntriesOf(pair.sourcePrivate, kFileFolder, pair.source, kind)) {
            const std::wstring twin = pair.targetPrivate + Ascii(kInFolder) + L"\\" + away.name;
            if (!pair.targetPrivate.empty() && Exists(twin)) Remove({twin, pair.target, away.name, kind}, report);
            NameBack(away, pair.source, pair, kOsRecoveryPutBack, report);
        }
        for (const Entry& away : EntriesOf(pair.sourcePrivate, kGzipFolder, pair.source, kOsPrivateCompress)) {
            PutRightWrittenAnew(pair, away, report);
        }
    }
    if (pair.targetPrivate.empty()) return;
    for (const Entry& arrived : EntriesOf(pair.targetPrivate, kInFolder, pair.target, kind)) {
        PutRightArrived(pair, arrived, report);
    }
    for (const Entry& old : EntriesOf(pair.targetPrivate, kOldFolder, pair.target, kOsPrivateCopy)) {
        NameBack(old, pair.target, pair, kOsRecoveryPutBack, report);
    }
}

// Removes a private folder once its parts are empty: the parts, its record,
// then itself through held, which is closed. One that still holds a file
// keeps its record, for the next run.
void RemovePrivate(const std::wstring& top, HANDLE held) {
    bool empty = true;
    for (const char* part : {kFileFolder, kGzipFolder, kInFolder, kOldFolder}) {
        const std::wstring folder = Verbatim(top + Ascii(part));
        if (!RemoveDirectoryW(folder.c_str()) && GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
            empty = false;
        }
    }
    if (empty) {
        DeleteFileW(Verbatim(top + Ascii(kRecordName)).c_str());
        FILE_DISPOSITION_INFO gone = {TRUE};
        SetFileInformationByHandle(held, FileDispositionInfo, &gone, sizeof gone);
    }
    CloseHandle(held);
}

// Holds a private folder as its run does: another run can then neither take
// it (it asks for delete access) nor remove it. INVALID_HANDLE_VALUE where
// another run holds it already, or it cannot be opened.
HANDLE Hold(const std::wstring& top) {
    return CreateFileW(Verbatim(top).c_str(), DELETE | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// --- The run's own private folders ---------------------------------------------

struct PrivateFolder {
    std::wstring top;  // ending in its separator; empty where the run has none
    HANDLE held = INVALID_HANDLE_VALUE;
};

struct Run {
    bool made = false;
    OsFileActionKind kind = kOsActionMove;
    const OsFolder* source = nullptr;
    const OsFolder* target = nullptr;
    std::string prefix;          // of both private folders' name, and of a kept name's suffix
    std::string name;            // of both private folders
    std::string keptAs;          // the last name an action left a file under
    std::wstring contentSuffix;  // what a moved file written anew adds to its name (.gz)
    uint32_t written = 0;        // files written anew so far: the next one's serial
    PrivateFolder inSource;
    PrivateFolder inTarget;  // where the target is the source folder, inSource's own
};

Run run;

// The target is the source folder itself: one private folder serves both.
bool InPlace() { return run.target != nullptr && run.inSource.top == run.inTarget.top; }

Pair PairOfRun() {
    Pair pair;
    pair.kind = run.kind;
    pair.source = run.source->wide;
    pair.sourcePrivate = run.inSource.top;
    if (run.target != nullptr) pair.target = run.target->wide;
    pair.targetPrivate = run.inTarget.top;
    pair.keptSuffix = Ascii(run.prefix.c_str()) + std::to_wstring(GetCurrentProcessId());
    pair.prefix = run.prefix;
    pair.contentSuffix = run.contentSuffix;
    return pair;
}

BOOL WINAPI ConsoleControl(DWORD event);

// Puts right what an action left under way (a stop in the middle of one),
// removes the private folders and gives up the console control handler.
void EndRun() {
    if (!run.made) return;
    Report report{1, nullptr};
    PutRight(PairOfRun(), &report);
    if (InPlace()) run.inTarget = PrivateFolder{};  // held once, as inSource
    for (PrivateFolder* folder : {&run.inSource, &run.inTarget}) {
        if (folder->held != INVALID_HANDLE_VALUE) RemovePrivate(folder->top, folder->held);
    }
    run = Run{};
    SetConsoleCtrlHandler(ConsoleControl, FALSE);
    if (endedEvent != nullptr) SetEvent(endedEvent);
}

BOOL WINAPI ConsoleControl(DWORD event) {
    stopAsked = true;  // seen at the next step between actions
    SetEvent(stopEvent);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // A closed console, a logoff or a shutdown ends the process once the
    // handler returns, and the system allows it about five seconds.
    constexpr DWORD kCloseWaitMilliseconds = 4500;
    WaitForSingleObject(endedEvent, kCloseWaitMilliseconds);
    return TRUE;
}

// A stop that was asked ends the run here, at a step between actions.
void HonourStop() {
    if (!stopAsked) return;
    EndRun();
    OsExit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

// From the run's first action to its end, a console control event lets the
// run end at its next step between actions, and a fatal stop (which ends the
// process through exit()) puts right what is under way.
void WatchForStops() {
    static bool once = false;
    if (!once) {
        once = true;
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        endedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atexit(EndRun);
    }
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
}

// The record of the run in its private folder: its action, and for a move
// the other folder of the run and that folder's identity.
bool WriteRecord(const std::wstring& top, const OsFolder* other) {
    static const char* const kKinds[] = {"move", "copy", "delete"};
    std::string text = std::string("rotaline run\r\naction ") + kKinds[run.kind] + "\r\n";
    if (other != nullptr) {
        char id[40];
        std::snprintf(id, sizeof id, "%llX:%llX", static_cast<unsigned long long>(other->id.volume),
                      static_cast<unsigned long long>(other->id.index));
        std::wstring utf16 = other->wide;
        const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, utf16.c_str(), -1, utf8.data(), size, nullptr, nullptr);
        utf8.resize(utf8.size() - 1);
        text += "other " + utf8 + "\r\nother-id " + id + "\r\n";
    }
    const HANDLE file = OsCreatePrivateFile(Verbatim(top + Ascii(kRecordName)).c_str(), FILE_FLAG_WRITE_THROUGH);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(file);
    return whole;
}

// Makes and holds the private folder in folder; false with error set, where
// ERROR_ALREADY_EXISTS says that the name is taken.
bool MakePrivate(const OsFolder* folder, const std::string& name, PrivateFolder* made, DWORD* error) {
    const std::wstring top = folder->wide + Ascii(name.c_str()) + L"\\";
    if (!CreateDirectoryW(Verbatim(top).c_str(), nullptr)) {
        *error = GetLastError();
        return false;
    }
    made->top = top;
    made->held = Hold(top);
    if (made->held == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        RemoveDirectoryW(Verbatim(top).c_str());
        *made = PrivateFolder{};
        return false;
    }
    return true;
}

bool FillPrivate(const PrivateFolder& folder, std::initializer_list<const char*> parts, const OsFolder* other,
                 DWORD* error) {
    for (const char* part : parts) {
        if (!CreateDirectoryW(Verbatim(folder.top + Ascii(part)).c_str(), nullptr)) {
            *error = GetLastError();
            return false;
        }
    }
    if (WriteRecord(folder.top, other)) return true;
    *error = GetLastError();
    return false;
}

// Makes the run's private folders before its first action: one name, free in
// both folders.
OsFileResult BeginRun(OsFileActionKind kind, const OsFileAction& action) {
    if (run.made) return Done();
    WatchForStops();
    run.kind = kind;
    run.prefix = action.temporaryPrefix;
    run.source = action.source;
    run.target = kind != kOsActionDelete ? action.target : nullptr;
    const bool inSource = kind != kOsActionCopy;
    const bool inPlace = inSource && run.target != nullptr && OsFolderSame(run.source, run.target);
    DWORD error = ERROR_ALREADY_EXISTS;
    for (unsigned serial = 0; serial <= 0xFFFF && NameTaken(error); ++serial) {
        run.name = PrivateName(action.temporaryPrefix, GetCurrentProcessId(), serial);
        error = 0;
        if (inSource && !MakePrivate(action.source, run.name, &run.inSource, &error)) continue;
        if (inPlace) {
            run.inTarget = run.inSource;
        } else if (run.target != nullptr && !MakePrivate(run.target, run.name, &run.inTarget, &error)) {
            if (inSource) RemovePrivate(run.inSource.top, run.inSource.held);
            run.inSource = PrivateFolder{};
        }
    }
    run.made = error == 0;
    // In place, the record names the folder itself as the other one.
    if (run.made && inPlace) {
        run.made = FillPrivate(run.inSource, {kFileFolder, kGzipFolder, kInFolder, kOldFolder}, run.source, &error);
    } else {
        if (run.made && inSource) run.made = FillPrivate(run.inSource, {kFileFolder, kGzipFolder}, run.target, &error);
        if (run.made && run.target != nullptr) {
            run.made = FillPrivate(run.inTarget, {kInFolder, kOldFolder}, inSource ? run.source : nullptr, &error);
        }
    }
    if (run.made) return Done();
    run.made = true;
    EndRun();
    return Failed(error);
}

// --- The steps of the actions -----------------------------------------------------

std::wstring InRun(const PrivateFolder& folder, const char* part, const std::wstring& name) {
    return folder.top + Ascii(part) + L"\\" + name;
}

// Where an action left a file that it could not put back under its name:
// path, within folder.
OsFileResult KeptAs(OsFileResult result, const OsFolder* folder, const std::wstring& path) {
    run.keptAs = Ansi(path.substr(folder->wide.size()));
    result.keptAs = run.keptAs.c_str();
    result.keptInTarget = folder == run.target ? 1 : 0;
    return result;
}

// Keeps the file at from under NAME.rotaline-PID in folder, never replacing;
// where even that fails it stays where it is, in the private folder.
OsFileResult KeepBeside(const std::wstring& from, const OsFolder* folder, const std::wstring& name, OsFileResult why) {
    const std::wstring kept = folder->wide + name + PairOfRun().keptSuffix;
    return KeptAs(why, folder, Rename(from, kept) == 0 ? kept : from);
}

// The file at from goes back under name in folder, never replacing: or,
// where that name has been taken meanwhile, beside it.
OsFileResult PutBack(const std::wstring& from, const OsFolder* folder, const std::wstring& name, OsFileResult why) {
    if (Rename(from, folder->wide + name) == 0) return why;
    return KeepBeside(from, folder, name, why);
}

// Takes the listed file out of reach: renamed by its own name into the
// source's file folder, and checked there to be the file the listing gave.
OsFileResult TakeAway(const OsFileAction& action, const std::wstring& name, OsFileFacts* facts) {
    const std::wstring away = InRun(run.inSource, kFileFolder, name);
    const DWORD error = Rename(action.source->wide + name, away);
    if (NotThere(error)) return Outcome(kOsFileNotListed);
    if (error != 0) return Failed(error);
    if (Facts(away, facts) && SameId(facts->id, action.listed)) return Done();
    return PutBack(away, action.source, name, Outcome(kOsFileNotListed));
}

OsFileResult CommandFailed(int32_t status) {
    return status == kOsCommandEnded ? Outcome(kOsFileInterpreterEnded, stopAsked ? 1 : 0)
                                     : Outcome(kOsFileInterpreterFailed, status);
}

// Runs the action's command, once its paths and command are known to fit.
int32_t RunCommand(const Composed& composed, uint64_t size) { return OsRunCommand(composed.command, LimitFor(size)); }

// An entry of another name answering to name in folder tells a name taken
// by a short name or a case twin from one taken by a file of that name.
OsFileOutcome TakenBy(const OsFolder* folder, const std::wstring& name) {
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW((folder->wide + name).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return kOsFileTargetTaken;
    FindClose(search);
    return name == data.cFileName ? kOsFileTargetTaken : kOsFileTargetAnswers;
}

// A moved file's last step: named in the target, never replacing; where the
// name has been taken since the check, it goes back to the source.
OsFileResult NameMoved(const OsFileAction& action, const std::wstring& name, const std::wstring& arrived,
                       const OsFileFacts& moved, const OsFileFacts& before) {
    const DWORD error = Rename(arrived, action.target->wide + name, MOVEFILE_WRITE_THROUGH);
    if (error == 0) return Done();
    const OsFileResult why = NameTaken(error) ? Outcome(TakenBy(action.target, name)) : Failed(error);
    // Within one volume the way back is a rename; across volumes it would be
    // another copy, so the file stays in the target under a name of its own.
    const std::wstring away = InRun(run.inSource, kFileFolder, name);
    if (moved.id.volume == before.id.volume && Rename(arrived, away) == 0) {
        return PutBack(away, action.source, name, why);
    }
    return KeepBeside(arrived, action.target, name, why);
}

// What a move's command left, judged by the files: moved when the source's
// private folder no longer has it and the target's has it, the same file
// within one volume, across volumes one of the same size and last write.
// Anything else is undone.
OsFileResult JudgeMove(const OsFileAction& action, const std::wstring& name, const OsFileFacts& before,
                       int32_t status) {
    const std::wstring away = InRun(run.inSource, kFileFolder, name);
    const std::wstring arrived = InRun(run.inTarget, kInFolder, name);
    OsFileFacts moved;
    const bool there = Facts(arrived, &moved);
    const bool left = !Exists(away);
    const bool same =
        there && (moved.id.volume == before.id.volume ? SameId(moved.id, before.id) : SameWrite(moved, before));
    if (left && same) return NameMoved(action, name, arrived, moved, before);
    if (!left) {
        if (there) DeleteFileW(arrived.c_str());  // a copy across volumes, cut short
        return PutBack(away, action.source, name, CommandFailed(status));
    }
    // The source is gone and what arrived is not it: it goes back to the
    // source within one volume, or stays in the target beside its name.
    if (there && moved.id.volume == before.id.volume && Rename(arrived, away) == 0) {
        return PutBack(away, action.source, name, CommandFailed(status));
    }
    if (there) return KeepBeside(arrived, action.target, name, CommandFailed(status));
    return CommandFailed(status);
}

// Leaves in the target's in folder only an entry of exactly name: a copy's
// pattern may have matched others, which are removed. 1 when it is there.
bool KeepOnly(const std::wstring& name) {
    const std::wstring in = InRun(run.inTarget, kInFolder, L"");
    bool found = false;
    for (const std::wstring& entry : NamesIn(in)) {
        if (entry == name) {
            found = true;
        } else {
            DeleteFileW((in + entry).c_str());
        }
    }
    return found;
}

// The name of the entry file is open on, as the file system has it (its long
// name, in its own case): from the handle, or where the file system cannot
// give the handle's path, from a search for the name.
std::wstring RealName(HANDLE file, const OsFolder* folder, const std::wstring& name) {
    wchar_t path[4 * MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleW(file, path, 4 * MAX_PATH, FILE_NAME_NORMALIZED);
    if (length > 0 && length < 4 * MAX_PATH) {
        const std::wstring whole(path, length);
        return whole.substr(whole.find_last_of(L'\\') + 1);
    }
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW((folder->wide + name).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return L"";
    FindClose(search);
    return data.cFileName;
}

// The target's own file of that name, open for its rename and removal, once
// it is found to be that file: exactly of that name, a file, and neither
// read-only, hidden nor system. INVALID_HANDLE_VALUE with done where there
// is none.
HANDLE OpenReplaced(const OsFolder* target, const std::wstring& name, OsFileResult* result) {
    *result = Done();
    const HANDLE file = CreateFileW((target->wide + name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (!NotThere(GetLastError())) *result = Failed(GetLastError());
        return file;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD protectedBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (RealName(file, target, name) != name) {
        *result = Outcome(kOsFileTargetAnswers);
    } else if (!GetFileInformationByHandle(file, &information)) {
        *result = Failed(GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *result = Outcome(kOsFileTargetFolder);
    } else if ((information.dwFileAttributes & protectedBits) != 0) {
        *result = Outcome(kOsFileTargetProtected);
    }
    if (IsDone(*result)) return file;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}

bool RenameHandle(HANDLE file, const std::wstring& to) {
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, to.c_str(), rename->FileNameLength);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// Names the copy in the target with one rename that never replaces.
OsFileResult NameCopyOnce(const OsFileAction& action, const std::wstring& copy, const std::wstring& name) {
    const DWORD error = Rename(copy, action.target->wide + name, MOVEFILE_WRITE_THROUGH);
    if (error == 0) return Done();
    return NameTaken(error) ? Outcome(TakenBy(action.target, name)) : Failed(error);
}

// Makes the copy's data durable (its handle opened for writing, as the
// system's flush needs), so that the file it replaces is never removed for a
// copy that a power failure could still take back.
OsFileResult MakeDurable(const std::wstring& copy) {
    const HANDLE file = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed(GetLastError());
    const OsFileResult result = flushFile(file) ? Done() : Failed(GetLastError());
    CloseHandle(file);
    return result;
}

// Replaces the target's own file of that name: the copy made durable, the
// file moved aside by its handle, the copy named in its place (the rename
// written through), and the old file removed only then; anything else puts
// it back.
OsFileResult ReplaceWithCopy(const OsFileAction& action, const std::wstring& copy, const std::wstring& name) {
    OsFileResult result;
    const HANDLE replaced = OpenReplaced(action.target, name, &result);
    if (replaced == INVALID_HANDLE_VALUE) return IsDone(result) ? NameCopyOnce(action, copy, name) : result;
    if (result = MakeDurable(copy); !IsDone(result)) {
        CloseHandle(replaced);
        return result;
    }
    if (!RenameHandle(replaced, InRun(run.inTarget, kOldFolder, name))) {
        result = Failed(GetLastError());
        CloseHandle(replaced);
        return result;
    }
    result = NameCopyOnce(action, copy, name);
    if (IsDone(result)) {
        FILE_DISPOSITION_INFO gone = {TRUE};
        SetFileInformationByHandle(replaced, FileDispositionInfo, &gone, sizeof gone);
    } else if (!RenameHandle(replaced, action.target->wide + name)) {
        const std::wstring kept = action.target->wide + name + PairOfRun().keptSuffix;
        result =
            KeptAs(result, action.target, RenameHandle(replaced, kept) ? kept : InRun(run.inTarget, kOldFolder, name));
    }
    CloseHandle(replaced);
    return result;
}

// A copy's last step: named in the target, never replacing; where a file
// has its name, only that file of exactly its name is replaced.
OsFileResult NameCopy(const OsFileAction& action, const std::wstring& name) {
    const std::wstring copy = InRun(run.inTarget, kInFolder, name);
    OsFileResult result = NameCopyOnce(action, copy, name);
    if (result.outcome == kOsFileTargetTaken) result = ReplaceWithCopy(action, copy, name);
    if (!IsDone(result)) DeleteFileW(copy.c_str());
    return result;
}

// What a copy's command left: the copy, of the size and last write of the
// source, which must be as it was before the command.
OsFileResult JudgeCopy(const OsFileAction& action, const std::wstring& name, const OsFileFacts& before,
                       int32_t status) {
    const bool there = KeepOnly(name);
    const std::wstring copy = InRun(run.inTarget, kInFolder, name);
    OsFileFacts now;
    OsFileFacts copied;
    OsFileResult result = Done();
    if (!Facts(action.source->wide + name, &now) || !SameId(now.id, before.id) || !SameWrite(now, before)) {
        result = Outcome(kOsFileChanged);
    } else if (status != 0 || !there || !Facts(copy, &copied) || !SameWrite(copied, before)) {
        result = CommandFailed(status);
    }
    if (IsDone(result)) return NameCopy(action, name);
    if (there) DeleteFileW(copy.c_str());
    return result;
}

// Checks that the action fits, makes the run's private folders where it has
// none yet, and gives the action's names and command.
OsFileResult Prepare(OsFileActionKind kind, const OsFileAction& action, Composed* composed) {
    Compose(kind, action, PrivateName(action.temporaryPrefix, 0, 0), composed);
    if (const OsFileResult fits = Fits(*composed); !IsDone(fits)) return fits;
    if (const OsFileResult begun = BeginRun(kind, action); !IsDone(begun)) return begun;
    Compose(kind, action, run.name, composed);
    return Done();
}

}  // namespace

namespace {

// A move's or a delete's first steps: the listed file out of reach in the
// source's private folder, and the command run on it there.
struct TakenAway {
    std::wstring name;
    OsFileFacts before;
    int32_t status;
};

OsFileResult TakeAwayAndRun(OsFileActionKind kind, const OsFileAction& action, TakenAway* taken) {
    Composed composed;
    if (const OsFileResult prepared = Prepare(kind, action, &composed); !IsDone(prepared)) return prepared;
    taken->name = Wide(action.name);
    if (const OsFileResult away = TakeAway(action, taken->name, &taken->before); !IsDone(away)) return away;
    taken->status = RunCommand(composed, taken->before.size);
    return Done();
}

}  // namespace

// --- Files written anew ------------------------------------------------------------

// The source of a file written anew, open for reading while no one else may
// write to it, and its facts at the open.
struct AnewSource {
    HANDLE file = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION information{};
    OsFileFacts facts{};
};

void Close(HANDLE* file) {
    if (*file != INVALID_HANDLE_VALUE) CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
}

// Opens the listed file for reading, sharing no writing, so that a writer
// that holds it open fails the action (kOsFileHeldOpen) and none can open it
// while it is read; sharing its removal, so that it can be taken out of
// reach. follow: what a link points to (a copy's), else the entry itself,
// which must be a regular file.
OsFileResult OpenAnewSource(const OsFileAction& action, bool follow, AnewSource* source) {
    const std::wstring path = OsEntryPath(action.source, action.name);
    OsFileFacts own;
    if (!Facts(path, &own)) return NotThere(GetLastError()) ? Outcome(kOsFileNotListed) : Failed(GetLastError());
    if (!SameId(own.id, action.listed)) return Outcome(kOsFileNotListed);
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    source->file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               flags, nullptr);
    if (source->file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return Outcome(kOsFileHeldOpen);
        return NotThere(error) ? Outcome(kOsFileNotListed) : Failed(error);
    }
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    OsFileResult result = Done();
    if (!GetFileInformationByHandle(source->file, &source->information) ||
        !OsHandleFacts(source->file, &source->facts)) {
        result = Failed(GetLastError());
    } else if (GetFileType(source->file) != FILE_TYPE_DISK || (source->information.dwFileAttributes & kNotAFile) != 0) {
        result = Outcome(kOsFileNotRegular);
    } else if (!follow && !SameId(source->facts.id, action.listed)) {
        result = Outcome(kOsFileNotListed);
    }
    if (!IsDone(result)) Close(&source->file);
    return result;
}

// The temporary private name of the next file written anew.
std::wstring NextTemporary() {
    const OsPrivateName fields = {
        kOsPrivateTemporary, static_cast<uint32_t>(GetCurrentProcessId()), run.written++, 0, 0, nullptr};
    char name[MAX_PATH];
    int32_t withName = 0;
    OsPrivateNameFormat(run.prefix.c_str(), &fields, name, sizeof name, &withName);
    return Ascii(name);
}

// The new file of the action's content, written from source and checked,
// and the source found unchanged meanwhile (its size and last write). The
// caller closes file, or discards it.
OsFileResult WriteAnew(const OsFileAction& action, const AnewSource& source, HANDLE file) {
    const OsFileResult result = OsWriteContent(*action.content, source.file, source.information, file);
    OsFileFacts now;
    if (IsDone(result) && (!OsHandleFacts(source.file, &now) || !SameWrite(now, source.facts))) {
        return Outcome(kOsFileChanged);
    }
    return result;
}

// The name the file written anew takes in the target: free, or the action
// is refused before anything is written.
OsFileResult WrittenNameFree(const OsFileAction& action, const std::wstring& written) {
    return Exists(action.target->wide + written) ? Outcome(TakenBy(action.target, written)) : Done();
}

// The new file named in the target, never replacing and written through;
// else it goes.
OsFileResult NameWrittenAnew(const OsFileAction& action, const std::wstring& made, const std::wstring& written) {
    const OsFileResult result = NameCopyOnce(action, made, written);
    if (!IsDone(result)) RemoveTaken(made);
    return result;
}

// What a move or a copy written anew has once it begins: its source open,
// its name in the target, and the new file made in the target's in folder.
struct Anew {
    AnewSource source;
    std::wstring written;
    std::wstring made;
    HANDLE file = INVALID_HANDLE_VALUE;
};

// The steps both take first: the run's private folders, the name in the
// target found free, the source opened (follow: what a link points to), the
// new file made. On failure nothing stays open.
OsFileResult BeginAnew(OsFileActionKind kind, const OsFileAction& action, bool follow, Anew* anew) {
    Composed composed;
    if (const OsFileResult prepared = Prepare(kind, action, &composed); !IsDone(prepared)) return prepared;
    anew->written = Wide(action.writtenName);
    if (const OsFileResult free = WrittenNameFree(action, anew->written); !IsDone(free)) return free;
    if (const OsFileResult opened = OpenAnewSource(action, follow, &anew->source); !IsDone(opened)) return opened;
    anew->made = InRun(run.inTarget, kInFolder, NextTemporary());
    anew->file = OsCreateContentFile(anew->made);
    if (anew->file != INVALID_HANDLE_VALUE) return Done();
    const OsFileResult result = Failed(GetLastError());
    Close(&anew->source.file);
    return result;
}

OsFileResult CopyWrittenAnew(const OsFileAction& action) {
    Anew anew;
    OsFileResult result = BeginAnew(kOsActionCopy, action, true, &anew);
    if (!IsDone(result)) return result;
    result = WriteAnew(action, anew.source, anew.file);
    Close(&anew.source.file);
    if (!IsDone(result)) {
        OsDiscardContentFile(anew.file);
        return result;
    }
    CloseHandle(anew.file);
    return NameWrittenAnew(action, anew.made, anew.written);
}

// Takes the source of a move written anew out of reach into the gzip
// folder, and checks there that it is the file opened; a process that holds
// it open without sharing its removal keeps it from being renamed
// (kOsFileInUse: it has no writer, since the source's handle shares none).
OsFileResult TakeAwayWrittenAnew(const OsFileAction& action, const std::wstring& name, const AnewSource& source,
                                 const std::wstring& away) {
    const DWORD error = Rename(action.source->wide + name, away);
    if (error == ERROR_SHARING_VIOLATION) return Outcome(kOsFileInUse);
    if (error != 0) return NotThere(error) ? Outcome(kOsFileNotListed) : Failed(error);
    OsFileFacts taken;
    if (Facts(away, &taken) && SameId(taken.id, source.facts.id)) return Done();
    return PutBack(away, action.source, name, Outcome(kOsFileNotListed));
}

// A move written anew: the new file is made before the source is taken out
// of reach into the gzip folder (so that the source is there only while its
// new file is in the making, or once that file has its name), and the source
// goes only once the new file has its name. Anything else puts the source
// back first, and then removes the new file.
OsFileResult MoveWrittenAnew(const OsFileAction& action) {
    const std::wstring name = Wide(action.name);
    Anew anew;
    OsFileResult result = BeginAnew(kOsActionMove, action, false, &anew);
    if (!IsDone(result)) return result;
    if (anew.written.rfind(name, 0) == 0) run.contentSuffix = anew.written.substr(name.size());
    const std::wstring away = InRun(run.inSource, kGzipFolder, name);
    result = TakeAwayWrittenAnew(action, name, anew.source, away);
    if (IsDone(result)) {
        result = WriteAnew(action, anew.source, anew.file);
        if (!IsDone(result)) result = PutBack(away, action.source, name, result);
    }
    Close(&anew.source.file);
    if (!IsDone(result)) {
        OsDiscardContentFile(anew.file);
        return result;
    }
    CloseHandle(anew.file);
    result = NameCopyOnce(action, anew.made, anew.written);
    if (!IsDone(result)) {
        result = PutBack(away, action.source, name, result);
        RemoveTaken(anew.made);
        return result;
    }
    // The new file has its name: the source is gone for good.
    const DWORD removed = RemoveTaken(away);
    return removed == 0 ? Done() : PutBack(away, action.source, name, Failed(removed));
}

OsFileResult OsMoveFile(const OsFileAction* action) {
    if (action->content != nullptr) return MoveWrittenAnew(*action);
    TakenAway taken;
    if (const OsFileResult result = TakeAwayAndRun(kOsActionMove, *action, &taken); !IsDone(result)) return result;
    return JudgeMove(*action, taken.name, taken.before, taken.status);
}

OsFileResult OsCopyFile(const OsFileAction* action) {
    if (action->content != nullptr) return CopyWrittenAnew(*action);
    Composed composed;
    if (const OsFileResult prepared = Prepare(kOsActionCopy, *action, &composed); !IsDone(prepared)) return prepared;
    const std::wstring name = Wide(action->name);
    OsFileFacts before;
    if (!Facts(action->source->wide + name, &before)) {
        return NotThere(GetLastError()) ? Outcome(kOsFileNotListed) : Failed(GetLastError());
    }
    if (!SameId(before.id, action->listed)) return Outcome(kOsFileNotListed);
    const int32_t status = RunCommand(composed, before.size);
    return JudgeCopy(*action, name, before, status);
}

OsFileResult OsDeleteFile(const OsFileAction* action) {
    TakenAway taken;
    if (const OsFileResult result = TakeAwayAndRun(kOsActionDelete, *action, &taken); !IsDone(result)) return result;
    const std::wstring away = InRun(run.inSource, kFileFolder, taken.name);
    if (!Exists(away)) return Done();
    return PutBack(away, action->source, taken.name, CommandFailed(taken.status));
}

void OsFolderClose(OsFolder* folder) {
    if (folder == nullptr) return;
    if (run.made && (folder == run.source || folder == run.target)) {
        EndRun();
        HonourStop();
    }
    delete folder;
}

void OsFileActionsBetween() { HonourStop(); }

int32_t OsConsoleControl(uint32_t event) { return ConsoleControl(event) ? 1 : 0; }

// --- A stopped run's private folders --------------------------------------------

namespace {

// A name the run's private folders have (PREFIX PPPPPPPP-NNNN); the process
// id of its run into process.
bool IsPrivateName(const std::wstring& name, const char* prefix, DWORD* process) {
    OsPrivateName parsed;
    if (OsPrivateNameParse(prefix, Ansi(name).c_str(), &parsed) != kOsPrivateFolder) return false;
    *process = parsed.process;
    return true;
}

// What a stopped run's record says: its action, and for a move the other
// folder and that folder's identity.
struct Record {
    bool read = false;
    std::string distrust;  // why it is not trusted; empty where it is
    OsFileActionKind kind = kOsActionMove;
    std::wstring other;
    OsFileId otherId{};
};

Record ReadRecord(const std::wstring& top) {
    Record record;
    const HANDLE file = CreateFileW(Verbatim(top + Ascii(kRecordName)).c_str(), GENERIC_READ | READ_CONTROL,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return record;
    // Judged on the handle it is read through, so the file judged is the file read.
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD notAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!GetFileInformationByHandle(file, &information) || (information.dwFileAttributes & notAFile) != 0) {
        record.distrust = "it is not a regular file";
    } else {
        record.distrust = OsHandleDistrust(file);
    }
    if (!record.distrust.empty()) {
        CloseHandle(file);
        return record;
    }
    char text[4096];
    DWORD got = 0;
    const bool read = ReadFile(file, text, sizeof text - 1, &got, nullptr) != 0;
    CloseHandle(file);
    if (!read) return record;
    text[got] = '\0';
    const std::string whole(text);
    static const char* const kKinds[] = {"action move\r\n", "action copy\r\n", "action delete\r\n"};
    for (int kind = 0; kind < 3; ++kind) {
        if (whole.find(kKinds[kind]) != std::string::npos) {
            record.kind = static_cast<OsFileActionKind>(kind);
            record.read = whole.rfind("rotaline run\r\n", 0) == 0;
        }
    }
    const std::size_t other = whole.find("\r\nother ");
    const std::size_t id = whole.find("\r\nother-id ");
    if (other == std::string::npos || id == std::string::npos) return record;
    const std::string utf8 = whole.substr(other + 8, whole.find("\r\n", other + 8) - (other + 8));
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    record.other = wide;
    unsigned long long volume = 0;
    unsigned long long index = 0;
    if (std::sscanf(whole.c_str() + id + 11, "%llX:%llX", &volume, &index) == 2) record.otherId = {volume, index};
    return record;
}

// The private folder of the same name in the other folder of a stopped move,
// held, where that folder is still the one its record names.
HANDLE HoldOther(const Record& record, const std::wstring& name, std::wstring* top) {
    OsFileFacts facts;
    top->clear();
    if (record.other.empty() || !OsPathFacts(record.other.c_str(), &facts, 0) || !SameId(facts.id, record.otherId)) {
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE held = Hold(record.other + name + L"\\");
    if (held != INVALID_HANDLE_VALUE) *top = record.other + name + L"\\";
    return held;
}

// Releases what a recovery held: removed where it changes anything (a
// private folder that still holds a file stays, for a later look).
void Release(const std::wstring& top, HANDLE held, const Report& report) {
    if (held == INVALID_HANDLE_VALUE) return;
    if (report.change != 0) {
        RemovePrivate(top, held);
    } else {
        CloseHandle(held);
    }
}

// A private folder whose record says nothing that can be acted on: none (a
// run stopped while it made it) or one that is not trusted, which is said
// and left alone. What it holds goes back under its name in folder, beside a
// file that has it: never into another folder, and nothing is removed.
void PutBackUnexplained(const std::wstring& top, const OsFolder* folder, const Record& record,
                        const std::wstring& keptSuffix, Report* report) {
    if (!record.distrust.empty() && report->way != nullptr) {
        const std::string privateName = Ansi((top + Ascii(kRecordName)).substr(folder->wide.size()));
        OsRecovered untrusted{kOsRecoveryUntrusted, kOsPrivateFolder, privateName.c_str(), nullptr, nullptr, 0, {}};
        untrusted.distrust = record.distrust.c_str();
        report->way->report(report->way->context, &untrusted);
    }
    Pair pair;
    pair.keptSuffix = keptSuffix;
    for (const char* part : {kFileFolder, kGzipFolder, kInFolder, kOldFolder}) {
        for (const Entry& entry : EntriesOf(top, part, folder->wide, kOsPrivateFolder)) {
            NameBack(entry, folder->wide, pair, kOsRecoveryPutBack, report);
        }
    }
}

// Puts right one stopped run's private folder in folder, and for a move the
// other one of its run, whose path it gives.
std::wstring RecoverOne(const OsFolder* folder, const std::wstring& name, const std::wstring& keptSuffix, HANDLE held,
                        Report* report) {
    const std::wstring top = folder->wide + name + L"\\";
    const Record record = ReadRecord(top);
    if (!record.read) {
        PutBackUnexplained(top, folder, record, keptSuffix, report);
        if (record.distrust.empty()) {
            Release(top, held, *report);
        } else {
            CloseHandle(held);  // the record is left alone, and with it its folder
        }
        return L"";
    }
    Pair pair;
    pair.kind = record.kind;
    pair.keptSuffix = keptSuffix;
    pair.prefix = report->way->prefix;
    pair.contentSuffix = Wide(report->way->contentSuffix);
    // The folder files were taken out of has the file folder.
    const bool isSource = Exists(top + Ascii(kFileFolder));
    (isSource ? pair.source : pair.target) = folder->wide;
    (isSource ? pair.sourcePrivate : pair.targetPrivate) = top;
    std::wstring otherTop;
    HANDLE otherHeld = INVALID_HANDLE_VALUE;
    if (record.kind == kOsActionMove && SameId(record.otherId, folder->id)) {
        // A move in place: the folder is both, and so is its private folder.
        pair.target = pair.source = folder->wide;
        pair.targetPrivate = pair.sourcePrivate = top;
    } else if (record.kind == kOsActionMove) {
        otherHeld = HoldOther(record, name, &otherTop);
        (isSource ? pair.target : pair.source) = record.other;
        (isSource ? pair.targetPrivate : pair.sourcePrivate) = otherTop;
    }
    PutRight(pair, report);
    Release(top, held, *report);
    Release(otherTop, otherHeld, *report);
    return otherTop;
}

// The private folders this process has put right (or, in a dry run, said how
// it would), so that the other folder of a move does not say it twice.
std::vector<std::wstring> recovered;

bool Recovered(const std::wstring& top) {
    return std::find(recovered.begin(), recovered.end(), top) != recovered.end();
}

}  // namespace

int32_t OsFolderRecover(OsFolder* folder, const OsRecovery* recovery) {
    Report report{recovery->change, recovery};
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW((folder->wide + Ascii(recovery->prefix) + L"*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) names.push_back(data.cFileName);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    for (const std::wstring& name : names) {
        DWORD process = 0;
        const std::wstring top = folder->wide + name + L"\\";
        if (!IsPrivateName(name, recovery->prefix, &process) || (run.made && Ansi(name) == run.name)) continue;
        if (Recovered(top)) continue;
        const HANDLE held = Hold(top);
        if (held == INVALID_HANDLE_VALUE) continue;  // a live run's, or gone since
        recovered.push_back(top);
        recovered.push_back(
            RecoverOne(folder, name, Ascii(recovery->prefix) + std::to_wstring(process), held, &report));
    }
    return 1;
}
