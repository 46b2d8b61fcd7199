#include "diag.h"

#include <atomic>
#include <cstring>

#include "check.h"
#include "cmdline.h"
#include "diag_internal.h"
#include "os/os.h"
#include "strings.h"

namespace {

const char kModule[] = "quarnel";
const char kLibraryVersion[] = "0.50";
const char kLibraryRevision[] = "9.517.1219.01";  // a text starting with '?' marks a build without one

const char kTooLargeReport[] = "\n\n***** Last string too large for debug buffer\n\n";
// A composed text longer than this came within nine characters of filling the
// buffer and may have been cut.
constexpr int32_t kTooLargeLength = 4086;

constexpr int32_t kLockActive = 0;
constexpr int32_t kLockShutDown = 1;

constexpr int32_t kRuleWidth = 79;

struct SwitchWord {
    const char* word;
    uint32_t bits;
};

constexpr SwitchWord kSwitchWords[] = {
    {"debug", kDiagLogFile | kDiagDebugReports},
    {"perthread", kDiagPerThread | kDiagAppend},
    {"unique", kDiagDatedName | kDiagAppend | kDiagDebugReports | kDiagLogFile},
    {"window", kDiagConsole},
    {"cachewrites", kDiagCacheWrites},
    {"timestamp", kDiagTimestamp},
    {"append", kDiagAppend},
    {"externalprint", kDiagExternalPrint},
};

// All of the channel's state; process-wide, guarded by the lock.
struct ChannelState {
    std::atomic<uint32_t> flags{0};
    std::atomic<int32_t> lockState{kLockShutDown};
    OsLock* lock = nullptr;
    uint32_t startThread = 0;
    bool haveConsole = false;
    OsHandle console = 0;
    std::atomic<bool> consoleFailed{false};
    char logBase[kDiagPathCapacity] = {};
    const char* locationFile = nullptr;
    int32_t locationLine = 0;
    char text[kDiagTextCapacity] = {};
    DiagFatalHook fatalHook = nullptr;
    DiagFatalStop fatalStop = {};  // of the text composed last in the fatal layout
};

ChannelState channel;

// Waits for the lock, sets the state, releases it; a failed wait changes nothing.
void SwitchLockState(int32_t requested) {
    const int32_t state = requested == kLockShutDown ? kLockShutDown : kLockActive;
    if (state == channel.lockState.load()) return;
    if (!OsLockWait(channel.lock)) return;
    channel.lockState.store(state);
    OsLockRelease(channel.lock);
}

void ObtainConsole() {
    OsConsoleAttach();
    channel.console = OsConsoleOutput();
    channel.haveConsole = true;
    OsConsoleSetTitle(channel.logBase);
}

void PrintBanner() {
    if (kLibraryRevision[0] == '?') {
        DiagPrint("Quarnel v%s\n", kLibraryVersion);
    } else {
        DiagPrint("Quarnel v%s (rev: %s)\n", kLibraryVersion, kLibraryRevision);
    }
}

bool ConsoleSkipsThisThread(uint32_t flags) {
    return (flags & kDiagPerThread) != 0 && OsThreadId() != channel.startThread;
}

// The console half of the sink, for a console that is on.
void WriteConsole(const char* text) {
    if (!channel.haveConsole || ConsoleSkipsThisThread(DiagFlags())) return;
    if (!OsConsoleWrite(channel.console, text, std::strlen(text))) channel.consoleFailed.store(true);
}

// Composes the fatal layout: "\n\n" and the prefix, the message, the location.
int32_t ComposeFatal(const char* prefix, const char* format, TextArgList args) {
    char* text = channel.text;
    int32_t length = TextFormat(text, kDiagTextCapacity, "\n\n%s", prefix);
    const int32_t messageLength = TextFormatV(text + length, kDiagTextCapacity - length, format, args);
    const char* file = channel.locationFile != nullptr ? channel.locationFile : "Unknown";
    channel.fatalStop = {text, text + length, messageLength, file, channel.locationLine};
    length += messageLength;
    length += TextFormat(text + length, kDiagTextCapacity - length, "       (%s/%d)\n", file, channel.locationLine);
    return length;
}

// The hook runs once: a stop inside it ends the process without it.
void RunFatalHook() {
    const DiagFatalHook hook = channel.fatalHook;
    channel.fatalHook = nullptr;
    if (hook != nullptr) hook(&channel.fatalStop);
}

}  // namespace

uint32_t DiagFlags() { return channel.flags.load(std::memory_order_relaxed); }

int32_t DiagSwitches(uint32_t* flags, const char* commandLine) {
    CheckPointer(flags, kModule);
    CheckPointer(commandLine, kModule);
    uint32_t found = 0;
    for (const SwitchWord& entry : kSwitchWords) {
        if (CmdHasSwitch(commandLine, entry.word)) found |= entry.bits;
    }
    *flags = found;
    return 1;
}

int32_t DiagIsSwitchField(const char* field) {
    CheckPointer(field, kModule);
    for (const SwitchWord& entry : kSwitchWords) {
        if (CmdIsSwitchField(field, entry.word)) return 1;
    }
    return 0;
}

// --- Start and stop -------------------------------------------------------------

int32_t DiagStartup(const char* logName, uint32_t flags) {
    CheckPointer(logName, kModule);
    channel.startThread = OsThreadId();
    if (channel.lock != nullptr) CheckFail(kModule, __LINE__, "Quarnel already initialized\n");
    channel.consoleFailed.store(false);
    channel.lock = OsLockCreate();
    if (channel.lock == nullptr) CheckFail(kModule, __LINE__, "Unable to create the process lock!\n");
    SwitchLockState(kLockActive);
    if (OsCommandLine() == nullptr) CheckFail(kModule, __LINE__, "Unable to retrieve commandline!\n");
    char programPath[kDiagPathCapacity];
    OsModulePath(programPath, kDiagPathCapacity);
    DiagPlainProgramPath(programPath);
    DiagLogPlace place;
    DiagFindLogPlace(programPath, &place);
    DiagLogSetPlace(&place);
    char logBase[kDiagPathCapacity];
    DiagDeriveLogBase(place.folder, logName, logBase);
    return DiagConfigure(logBase, flags);
}

int32_t DiagConfigure(const char* logPath, uint32_t flags) {
    DiagLock();
    channel.flags.store(flags);
    if (logPath != nullptr) StrCopyN(channel.logBase, logPath, kDiagPathCapacity);
    if ((flags & kDiagPerThread) != 0 && (flags & kDiagAppend) == 0) {
        CheckFail(kModule, __LINE__, "Threaded logging requires append to be on\n");
    }
    DiagLogClose();
    if (flags == 0) return DiagUnlock();
    if ((flags & kDiagConsole) != 0 && !channel.haveConsole) ObtainConsole();
    DiagUnlock();
    if ((flags & kDiagDebugReports) != 0) PrintBanner();
    return 1;
}

int32_t DiagShutdown() {
    DiagLogClose();
    channel.flags.fetch_or(kDiagAppend);
    if (channel.lock == nullptr) return 1;
    SwitchLockState(kLockShutDown);
    OsLockDestroy(channel.lock);
    channel.lock = nullptr;
    return 1;
}

// --- Lock and location --------------------------------------------------------------

int32_t DiagLock() {
    if (channel.lockState.load() != kLockActive) return 1;
    return OsLockWait(channel.lock);
}

int32_t DiagUnlock() {
    if (channel.lockState.load() == kLockActive) OsLockRelease(channel.lock);
    return 1;
}

int32_t DiagSetLocation(const char* file, int32_t line) {
    channel.locationFile = file;
    channel.locationLine = line;
    return 1;
}

int32_t DiagLocate(const char* file, int32_t line) {
    DiagLock();
    return DiagSetLocation(file, line);
}

// --- Output -------------------------------------------------------------------------

int32_t DiagPrintV(const char* format, TextArgList args) {
    // A console kept apart takes no plain text: without a log, nothing is composed.
    const uint32_t flags = DiagFlags();
    const bool console = (flags & (kDiagConsole | kDiagConsoleApart)) == kDiagConsole;
    if (!console && (flags & (kDiagLogFile | kDiagExternalPrint)) == 0) return 1;
    DiagLock();
    DiagFormat(kDiagPlain, nullptr, format, args);
    return DiagUnlock();
}

int32_t DiagPrintNoLockV(const char* format, TextArgList args) { return DiagFormat(kDiagPlain, nullptr, format, args); }

int32_t DiagPrintErrorV(const char* format, TextArgList args) {
    DiagLock();
    const int32_t length = TextFormatV(channel.text, kDiagTextCapacity, format, args);
    OsConsoleWrite(OsErrorOutput(), channel.text, static_cast<std::size_t>(length));
    return DiagUnlock();
}

int32_t DiagConsoleFailed() { return channel.consoleFailed.load() ? 1 : 0; }

int32_t DiagConsoleLine(const char* text) {
    CheckPointer(text, kModule);
    if ((DiagFlags() & kDiagConsole) == 0) return 1;
    DiagLock();
    WriteConsole(text);
    return DiagUnlock();
}

void DiagSetFatalHook(DiagFatalHook hook) {
    DiagLock();
    channel.fatalHook = hook;
    DiagUnlock();
}

int32_t DiagLine(const char* text) {
    if (DiagFlags() == 0) return 1;
    DiagLock();
    DiagEmit(text, kDiagPlain);
    return DiagUnlock();
}

int32_t DiagSection(const char* title) {
    if (DiagFlags() == 0) return 1;
    DiagLock();
    char* text = channel.text;
    int32_t length = title != nullptr ? TextFormat(text, kDiagTextCapacity, "====[%s]", title)
                                      : TextFormat(text, kDiagTextCapacity, "====");
    while (length < kRuleWidth) text[length++] = '=';
    text[kRuleWidth] = '\n';
    text[kRuleWidth + 1] = '\0';
    DiagEmit(text, kDiagPlain);
    return DiagUnlock();
}

void DiagFatalV(const char* format, TextArgList args) {
    DiagFormat(kDiagFatalText, "ABORT: ", format, args);
    DiagUnlock();
    OsExit(1);
}

// --- Internals ----------------------------------------------------------------------

int32_t DiagFormat(int32_t kind, const char* prefix, const char* format, TextArgList args) {
    const bool fatal = kind == kDiagFatalText;
    const int32_t length =
        fatal ? ComposeFatal(prefix, format, args) : TextFormatV(channel.text, kDiagTextCapacity, format, args);
    DiagEmit(channel.text, kind);
    if (fatal && (DiagFlags() & kDiagNoNotice) == 0) OsNotice("Internal error...", channel.text + 2);
    // Before the too-large report, which takes the buffer the stop's texts are in.
    if (fatal) RunFatalHook();
    if (length > kTooLargeLength) DiagFormat(kDiagPlain, nullptr, kTooLargeReport, {});
    return 1;
}

int32_t DiagEmit(const char* text, int32_t kind) {
    if ((DiagFlags() & (kDiagConsole | kDiagConsoleApart)) == kDiagConsole) WriteConsole(text);
    DiagLogWrite(text, kind);
    return 1;
}

const char* DiagLogBasePath() { return channel.logBase; }

uint32_t DiagStartThread() { return channel.startThread; }

const char* DiagTextBuffer() { return channel.text; }
