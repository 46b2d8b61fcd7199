// The diagnostic channel: the one road for every printed byte.
//
// A process-wide flag word decides where text goes (console, log file); one
// re-entrant process lock serialises all output; messages are composed by the
// print engine into one shared 4096-byte buffer and handed to the sink, which
// writes them unchanged to the console and to the log file.
//
// Use: DiagStartup once (DiagSwitches turns switch words of a command line
// into flags), DiagPrint for every line, DiagSection for rules, and
// DiagLocate(module, line) followed at once by DiagFatal for a failed check.
// DiagShutdown ends it; the channel may be started again afterwards.
//
// The channel allocates nothing, so it can report failures of the heap.
#pragma once

#include <cstdint>

#include "os/os.h"
#include "text.h"

// --- Flag word ----------------------------------------------------------------
inline constexpr uint32_t kDiagConsole = 0x0001;        // every text to standard output
inline constexpr uint32_t kDiagLogFile = 0x0002;        // every text to the log file
inline constexpr uint32_t kDiagDebugReports = 0x0004;   // banner, memory sections and statistics
inline constexpr uint32_t kDiagAppend = 0x0008;         // open the log for appending
inline constexpr uint32_t kDiagNoNotice = 0x0010;       // no notice on a fatal stop
inline constexpr uint32_t kDiagTimestamp = 0x0020;      // time-stamp prefix in the log
inline constexpr uint32_t kDiagDatedName = 0x0040;      // the log name carries the date
inline constexpr uint32_t kDiagPerThread = 0x0100;      // a log per thread; console for the start thread
inline constexpr uint32_t kDiagConsoleApart = 0x0200;   // the console only for DiagConsoleLine (see there)
inline constexpr uint32_t kDiagExternalPrint = 0x0400;  // compose even with no output on
inline constexpr uint32_t kDiagCacheWrites = 0x8000;    // no commit after each log write

// Capacities of the channel's texts, terminator included.
inline constexpr int32_t kDiagPathCapacity = 260;
inline constexpr int32_t kDiagTextCapacity = 4096;

// Kinds of text handed to the sink.
inline constexpr int32_t kDiagPlain = 0;
inline constexpr int32_t kDiagFatalText = 1;

// The current flag word; 0 at load, set only by DiagConfigure.
uint32_t DiagFlags();

// Stores the flag word that the switch words in commandLine ask for.
int32_t DiagSwitches(uint32_t* flags, const char* commandLine);

// 1 when a command-line field is one of the switch words with its mark.
int32_t DiagIsSwitchField(const char* field);

// --- Start and stop -----------------------------------------------------------
// The log goes beside the program's own file unless logName is absolute; where
// the program's path cannot be had, a relative logName gives no log at all.
int32_t DiagStartup(const char* logName, uint32_t flags);
// logPath may be null (the log base path stays); an empty one writes no log,
// and the first text for the log says so once.
int32_t DiagConfigure(const char* logPath, uint32_t flags);
int32_t DiagShutdown();

// --- Lock and location ----------------------------------------------------------
int32_t DiagLock();  // 0 when the wait fails (callers go on); 1 otherwise
int32_t DiagUnlock();
int32_t DiagSetLocation(const char* file, int32_t line);  // takes no lock
int32_t DiagLocate(const char* file, int32_t line);       // takes the lock and keeps it for DiagFatal

// --- The log file ---------------------------------------------------------------
// The identity of the log file: the one open, or, while none is, the one the
// next text would be written to. 1 with it in id; 0 when no log is on or that
// file is not there. Takes the lock.
int32_t DiagLogFileId(OsFileId* id);

// --- Output ---------------------------------------------------------------------
int32_t DiagPrintV(const char* format, TextArgList args);
int32_t DiagPrintNoLockV(const char* format, TextArgList args);  // for callers holding the lock
int32_t DiagLine(const char* text);                              // a ready text, unformatted
int32_t DiagSection(const char* title);                          // title may be null
[[noreturn]] void DiagFatalV(const char* format, TextArgList args);

// A line for standard error, past the console and the log: what a run that
// no one watches must still say where its caller looks for failures.
int32_t DiagPrintErrorV(const char* format, TextArgList args);

// 1 when a text for the console could not be written whole since
// DiagStartup (a full disk, a closed pipe), else 0. The channel goes on.
int32_t DiagConsoleFailed();

// A ready text for the console alone, never the log, unformatted. With
// kDiagConsoleApart the channel's texts and fatal stops skip the console, so
// that the caller writes a console form of its own (another format, or fewer
// lines) while the log keeps every text. Nothing while the console is off.
int32_t DiagConsoleLine(const char* text);

// --- After a fatal stop ----------------------------------------------------------
// What a fatal stop wrote: its whole text as the log got it ("\n\nABORT: ",
// the message, the location), the message alone within it, and the location.
// The texts live in the channel's buffer: read them before printing anything.
struct DiagFatalStop {
    const char* text;
    const char* message;
    int32_t messageLength;
    const char* file;  // "Unknown" when none was recorded
    int32_t line;
};

// Called once by the next fatal stop, after its text was written and before
// the process ends: a console form of its own under kDiagConsoleApart, and
// whatever must outlive the run. A stop inside the hook ends at once, without
// it. Null takes it away.
using DiagFatalHook = void (*)(const DiagFatalStop* stop);
void DiagSetFatalHook(DiagFatalHook hook);

template <class... Values>
int32_t DiagPrint(const char* format, const Values&... values) {
    return DiagPrintV(format, TextArgPack<Values...>(values...).List());
}

template <class... Values>
int32_t DiagPrintNoLock(const char* format, const Values&... values) {
    return DiagPrintNoLockV(format, TextArgPack<Values...>(values...).List());
}

template <class... Values>
int32_t DiagPrintError(const char* format, const Values&... values) {
    return DiagPrintErrorV(format, TextArgPack<Values...>(values...).List());
}

template <class... Values>
[[noreturn]] void DiagFatal(const char* format, const Values&... values) {
    DiagFatalV(format, TextArgPack<Values...>(values...).List());
}
