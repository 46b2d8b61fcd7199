// The log-file half of the channel's sink: for every text it works out the
// file's name (plain, dated, per thread), keeps that file open while the name
// stays the same, writes the text behind an optional time stamp and commits
// it to disk. It runs inside the channel's lock, or in its shut-down state.
//
// What goes wrong is said, never fatal: a file that cannot be opened, the
// first failed write or commit of a file, and a log that has no place (no
// program folder to put it in, or no place for an installed program's log).
// The console has every text in any case.
#include <cstring>

#include "check.h"
#include "diag_internal.h"
#include "os/os.h"
#include "strings.h"

namespace {

const char kModule[] = "quarnel";

constexpr int32_t kExtensionCapacity = 18;
constexpr int32_t kPrefixCapacity = 80;
// Room for a name suffix whatever its numbers: it is never cut while formatted.
constexpr int32_t kSuffixCapacity = 64;
// Room for a notice that names the file, whose path is at most 259 characters.
constexpr int32_t kShortNoticeCapacity = kDiagPathCapacity + 100;

constexpr int32_t kOpenAttempts = 10;
constexpr uint32_t kAttemptPause = 100;  // milliseconds

const char kNoticeTitle[] = "Internal error...";
const char kOpenFailure[] = "Unable to create log file [%s] due to error [%d]\n -- String [%s]";
const char kWriteFailure[] = "Unable to write log file [%s] due to error [%d]";
const char kCommitFailure[] = "Unable to commit log file [%s] due to error [%d]";
const char kNoPlace[] =
    "No log file for this run: the program's own path is unknown or 260 characters or more, and the log is never "
    "put in the current folder";
const char kNoInstalledPlace[] =
    "No log file for this run: an installed program logs in its user's state folder, and neither XDG_STATE_HOME nor "
    "HOME gives it as an absolute path of fewer than 260 characters";

// The open file; guarded by the channel's lock.
struct LogState {
    char openPath[kDiagPathCapacity] = {};  // kept when the file is closed; empty: the log has no place
    int32_t file = 0;                       // 0: no file open
    bool openFailed = false;                // every attempt for openPath failed since it became the name
    bool failureSaid = false;               // a failure of openPath (or its having no place) has been said
    DiagLogPlace place{};                   // where DiagStartup found the log goes
    bool placeMade = false;                 // the folder of place has been made (when it is made at all)
};

LogState logState;

// A clock that cannot be read as local time counts as 1 January 1970, 00:00:00.
OsClockTime LocalTimeNow() {
    OsClockTime now{};
    if (!OsClockLocal(OsClockNow(), &now)) now = {1970, 1, 1, 0, 0, 0};
    return now;
}

// The clock is read only for a prefix or a dated name.
OsClockTime TimeFor(uint32_t flags) {
    return (flags & (kDiagTimestamp | kDiagDatedName)) != 0 ? LocalTimeNow() : OsClockTime{};
}

int32_t TwoDigitYear(int32_t year) {
    const int32_t sinceNineteenHundred = year - 1900;
    return sinceNineteenHundred >= 100 ? sinceNineteenHundred - 100 : sinceNineteenHundred;
}

// Stores the extension of name and cuts name at its '.': the text after the
// last '.' that is not the first character, folder part included, at most 17
// characters; "log", with the name left whole, when there is no such '.'.
void SplitExtension(char* name, char* extension) {
    for (int32_t i = StrLength(name) - 1; i >= 1; --i) {
        if (name[i] == '.') {
            StrCopyN(extension, name + i + 1, kExtensionCapacity);
            name[i] = '\0';
            return;
        }
    }
    StrCopy(extension, "log");
}

// Appends a suffix, formatted in room that always holds it and cut at the
// name's end without a report: a cut reported through the channel would come
// back into this sink for the same name.
template <class... Values>
void AppendSuffix(char* name, const char* format, const Values&... values) {
    char extension[kExtensionCapacity];
    SplitExtension(name, extension);
    char suffix[kSuffixCapacity];
    TextFormat(suffix, kSuffixCapacity, format, values..., extension);
    const int32_t length = StrLength(name);
    StrCopyN(name + length, suffix, kDiagPathCapacity - length);
}

// The file this text goes to: the log base path, dated under kDiagDatedName,
// and with the thread's identifier for threads other than the start thread
// under kDiagPerThread. Empty when the log base path is.
void ComposeName(uint32_t flags, const OsClockTime& now, char* name) {
    StrCopyN(name, DiagLogBasePath(), kDiagPathCapacity);
    if (name[0] == '\0') return;
    if ((flags & kDiagDatedName) != 0) {
        AppendSuffix(name, "-%.2d%.2d%.2d.%s", now.month, now.day, TwoDigitYear(now.year));
    }
    const uint32_t thread = OsThreadId();
    if ((flags & kDiagPerThread) != 0 && thread != DiagStartThread()) AppendSuffix(name, "-%d.%s", thread);
}

// Makes name the open log path. True when a file is open under it already;
// a file open under another name is closed.
bool IsOpenUnder(const char* name) {
    if (StrEqualNoCase(name, logState.openPath)) return logState.file != 0;
    DiagLogClose();
    StrCopyN(logState.openPath, name, kDiagPathCapacity);
    logState.openFailed = false;
    logState.failureSaid = false;
    return false;
}

// With kDiagNoNotice a notice goes to standard error: a run that no one
// watches must not wait for a message box to be dismissed.
void ShowNotice(uint32_t flags, const char* notice) {
    if ((flags & kDiagNoNotice) == 0) {
        OsNotice(kNoticeTitle, notice);
        return;
    }
    const OsHandle errors = OsErrorOutput();
    OsConsoleWrite(errors, kNoticeTitle, static_cast<std::size_t>(StrLength(kNoticeTitle)));
    OsConsoleWrite(errors, "\n", 1);
    OsConsoleWrite(errors, notice, static_cast<std::size_t>(StrLength(notice)));
    OsConsoleWrite(errors, "\n", 1);
}

// A file that fails once fails for every text after it, as a full disk does:
// one notice says so, and the rest of the run stays quiet about it.
bool FirstFailure() {
    if (logState.failureSaid) return false;
    logState.failureSaid = true;
    return true;
}

void SayFailure(uint32_t flags, const char* format, int32_t error) {
    if (error == 0 || !FirstFailure()) return;
    char notice[kShortNoticeCapacity];
    TextFormat(notice, kShortNoticeCapacity, format, logState.openPath, error);
    ShowNotice(flags, notice);
}

// The notice, cut to 4095 characters as a text of the channel is. The quoted
// text may lie in the channel's own buffer, so the notice has a buffer of its
// own, one character longer than the cut and given a quote cut to fit it: the
// print engine never has to cut, which it would report through the channel.
void ComposeOpenFailure(char* notice, int32_t error, const char* text) {
    const int32_t frame = TextFormat(notice, kDiagTextCapacity + 1, kOpenFailure, logState.openPath, error, "");
    char quote[kDiagTextCapacity];
    StrCopyN(quote, text, kDiagTextCapacity + 1 - frame);
    TextFormat(notice, kDiagTextCapacity + 1, kOpenFailure, logState.openPath, error, quote);
    notice[kDiagTextCapacity - 1] = '\0';
}

void ShowOpenFailure(uint32_t flags, int32_t error, const char* text) {
    char notice[kDiagTextCapacity + 1];
    ComposeOpenFailure(notice, error, text);
    ShowNotice(flags, notice);
}

// One open of the open log path: the descriptor, or 0 with the error number.
// A file it made has its name committed, so that committed texts cannot be
// lost with the name.
int32_t OpenOnce(uint32_t flags, int32_t* error) {
    int32_t created = 0;
    const int32_t file = OsLogOpen(logState.openPath, (flags & kDiagAppend) != 0 ? 0 : 1, &created, error);
    if (file != 0 && created != 0) SayFailure(flags, kCommitFailure, OsLogCommitName(logState.openPath));
    return file;
}

// Makes the folder of an installed program's log place, and whichever of its
// parents are missing, before a log in it is first opened: 0, or the error
// number of the folder that could not be made.
int32_t MakePlace() {
    const DiagLogPlace& place = logState.place;
    const std::size_t length = std::strlen(place.folder);
    if (place.mode == 0 || logState.placeMade || std::strncmp(logState.openPath, place.folder, length) != 0) return 0;
    char folder[kDiagPathCapacity];
    for (std::size_t i = 1; i < length; ++i) {
        if (place.folder[i] != kOsPathSeparator) continue;
        StrCopyN(folder, place.folder, static_cast<int32_t>(i) + 1);
        if (const int32_t error = OsMakeFolder(folder, place.mode); error != 0) return error;
    }
    logState.placeMade = true;
    return 0;
}

// Opens the open log path in up to ten attempts, 100 ms apart, and gives the
// notice when all fail. With kDiagNoNotice a name that failed so already gets
// one attempt per text, without waiting or a further notice: a log that cannot
// be written then costs one second in all, not one second per line.
bool OpenLog(uint32_t flags, const char* text) {
    const bool retry = (flags & kDiagNoNotice) == 0 || !logState.openFailed;
    const int32_t attempts = retry ? kOpenAttempts : 1;
    // A folder that cannot be made says more than the open it fails.
    const int32_t placeError = MakePlace();
    int32_t error = 0;
    for (int32_t attempt = 0; attempt < attempts; ++attempt) {
        logState.file = OpenOnce(flags, &error);
        if (logState.file != 0) {
            logState.openFailed = false;
            return true;
        }
        if (retry) OsClockSleep(kAttemptPause);
    }
    if (retry) ShowOpenFailure(flags, placeError != 0 ? placeError : error, text);
    logState.openFailed = true;
    return false;
}

// The prefix and the text in one write, so that another process appending to
// the same file cannot land between them. Only a ready text longer than the
// channel's buffer (DiagLine) takes a second write.
int32_t WriteWhole(const char* prefix, const char* text) {
    const std::size_t textLength = std::strlen(text);
    if (prefix[0] == '\0') return OsLogWrite(logState.file, text, textLength);
    char line[kPrefixCapacity + kDiagTextCapacity];
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t together = textLength < sizeof line - prefixLength ? textLength : sizeof line - prefixLength;
    std::memcpy(line, prefix, prefixLength);
    std::memcpy(line + prefixLength, text, together);
    const int32_t error = OsLogWrite(logState.file, line, prefixLength + together);
    if (error != 0 || together == textLength) return error;
    return OsLogWrite(logState.file, text + together, textLength - together);
}

void WriteText(uint32_t flags, const char* prefix, const char* text, int32_t kind) {
    SayFailure(flags, kWriteFailure, WriteWhole(prefix, text));
    if ((flags & kDiagCacheWrites) == 0 || kind == kDiagFatalText) {
        SayFailure(flags, kCommitFailure, OsLogCommit(logState.file));
    }
}

}  // namespace

void DiagLogWrite(const char* text, int32_t kind) {
    const uint32_t flags = DiagFlags();
    if ((flags & kDiagLogFile) == 0) return;
    const OsClockTime now = TimeFor(flags);
    char prefix[kPrefixCapacity] = "";
    if ((flags & kDiagTimestamp) != 0) {
        TextFormat(prefix, kPrefixCapacity, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d ", now.month, now.day, now.year, now.hour,
                   now.minute, now.second);
    }
    char name[kDiagPathCapacity];
    ComposeName(flags, now, name);
    if (!IsOpenUnder(name)) {
        if (name[0] == '\0') {
            if (FirstFailure()) ShowNotice(flags, logState.place.installed != 0 ? kNoInstalledPlace : kNoPlace);
            return;
        }
        if (!OpenLog(flags, text)) return;
    }
    WriteText(flags, prefix, text, kind);
}

void DiagLogSetPlace(const DiagLogPlace* place) {
    logState.place = *place;
    logState.placeMade = false;
}

void DiagLogClose() {
    if (logState.file == 0) return;
    OsLogClose(logState.file);
    logState.file = 0;
}

int32_t DiagLogFileId(OsFileId* id) {
    CheckPointer(id, kModule);
    DiagLock();
    int32_t known = 0;
    const uint32_t flags = DiagFlags();
    if (logState.file != 0) {
        known = OsLogFileId(logState.file, id);
    } else if ((flags & kDiagLogFile) != 0) {
        char name[kDiagPathCapacity];
        ComposeName(flags, TimeFor(flags), name);
        known = name[0] != '\0' ? OsLogPathId(name, id) : 0;
    }
    DiagUnlock();
    return known;
}
