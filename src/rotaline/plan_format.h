// The plan file: what a dry run with /PLAN decided, for /APPLY to carry out
// exactly. Text, one record a line, fields separated by one tab (two blanks
// below), every line ending in a line feed:
//
//   rotaline-plan  1                          the format and its version (2
//                                               for a run with /COMPRESS)
//   option  /TARGET  old/                     the run's options, one a line,
//   option  /SOURCE  logs/                      in the usage's order
//   option  /COUNT  2
//   option  /MOVEOLD
//   option  /TEST
//   source  /srv/app/logs/  2049:1835011      the folders, absolute, and their
//   target  /srv/app/old/  2049:1835012         identities
//   time  1798000000                          the dry run's start, UTC seconds
//   codepage  1252                            Windows: the ANSI code page
//   SKIP  2049:1835020  14  1797999912.123456789  app.log
//   MOVE  2049:1835021  0  1797900000.000000000  app-1220.log
//   FAILED  a file of that name is ...  2049:1835022  0  1797800000.000000000  app-1219.log
//   sha256  3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b
//
// The options: /TARGET and /SOURCE with the folder as the run held it (the
// TARGET line's text), /COUNT, /JUSTCOPY, /MOVEOLD or /MOVENEW, /DELETE,
// /TEST, /MATCH, /AGE and /KEEPSIZE in bytes, /COMPRESS and /LEVEL;
// /TARGET, /JUSTCOPY, /DELETE, /MATCH, /AGE, /KEEPSIZE, /COMPRESS and /LEVEL
// only where the run had them. A plan with /COMPRESS is of version 2, every
// other one of version 1, as before there was compression, and the reader
// takes both: a plan holds /COMPRESS exactly when it is of version 2. An identity is the device
// and inode (Windows: the volume serial number and file index) in decimal,
// or "-" where none could be read; a folder that does not exist has an empty
// path (no target) or "-". A file's line holds its verdict (SKIP, the run's
// action MOVE, COPY or DELETE, or FAILED followed by the dry run's reason),
// its identity, its length in bytes, its last write as UTC seconds and nine
// digits of nanoseconds ("-" where it could not be read), and last its name.
// The last line is the SHA-256 of every byte before it, as sha256sum gives
// it.
//
// A name or a value is written as it is, or in the shell's $'...' form
// (ShellQuote) where it holds a control character (a tab among them), a
// quote, a backslash, or a blank at its start or end. Trail bytes of a
// double-byte code page are never backslashes.
//
// The reader takes exactly what the writer writes: a line that the writer
// would write otherwise (another order, leading zeros, a quoted name that
// needs no quotes) is malformed. It is pure (it reads no file and stops no
// run), so that it can be fed anything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarnel/file.h"
#include "quarnel/os/os.h"
#include "quarnel/sha256.h"
#include "scan.h"
#include "winmain.h"

inline constexpr int32_t kPlanFirstVersion = 1;  // every plan without /COMPRESS
inline constexpr int32_t kPlanVersion = 2;       // the newest: a plan with /COMPRESS

// The version a plan of a run with these options is written in.
int32_t PlanVersionOf(const RunSettings* options);
inline constexpr char kPlanFormatWord[] = "rotaline-plan";
inline constexpr int32_t kPlanLineCapacity = 2048;    // a line with its line feed and a terminator
inline constexpr int32_t kPlanReasonCapacity = 160;   // a FAILED record's reason
inline constexpr int32_t kPlanFolderCapacity = 1024;  // an absolute folder, as the actions hold one
inline constexpr int32_t kPlanMostReasons = 64;       // different reasons in one plan

enum PlanVerdict : int32_t { kVerdictSkip, kVerdictMove, kVerdictCopy, kVerdictDelete, kVerdictFailed };

// The verdict of a file that the run acts on: DELETE with /DELETE, else COPY
// with /JUSTCOPY, else MOVE.
PlanVerdict PlanActingVerdict(const RunSettings* options);

// What a plan says of its run. An identity of zero is one that could not be read.
struct PlanHeader {
    RunSettings options;                     // as the dry run had them
    char sourceFolder[kPlanFolderCapacity];  // absolute, with its separator
    OsFileId sourceId;
    char targetFolder[kPlanFolderCapacity];  // absolute, or empty without a target
    OsFileId targetId;
    int64_t time;       // the dry run's start, seconds since 1970 UTC
    uint32_t codePage;  // the ANSI code page; 0 where there is none (POSIX)
};

// One file's line.
struct PlanEntry {
    PlanVerdict verdict;
    const char* reason;  // FAILED: the dry run's reason; else null
    OsFileId id;         // zero: not known
    uint64_t size;
    DirWriteTime written;
    const char* name;
};

// --- Writing ----------------------------------------------------------------
// Each call writes one line, line feed included, into line (of
// kPlanLineCapacity) and returns its length; 0 when a text is too long to be
// written (a name of kRecordNameCapacity bytes or more, a folder of
// kPlanFolderCapacity).

using PlanLineWritten = void (*)(void* context, const char* line, int32_t length);

// The header's lines, from the format line to the code page's, each handed
// to written. 1, or 0 (after the lines before it) when one is too long.
int32_t PlanHeaderLines(const PlanHeader* header, const OsCodePage& page, PlanLineWritten written, void* context);
int32_t PlanEntryLine(const PlanEntry* entry, const OsCodePage& page, char* line);
int32_t PlanChecksumLine(const uint8_t digest[kSha256Size], char* line);

// 1 when bytes begin as a plan does (its format word and a tab), of any version.
int32_t PlanLooksLikePlan(const char* bytes, std::size_t count);

// --- Reading ----------------------------------------------------------------

enum PlanReadStatus : int32_t {
    kPlanReading,         // more may follow
    kPlanComplete,        // the checksum line matched, and nothing follows it
    kPlanNotThisVersion,  // the first line is not the format line of a version the reader takes
    kPlanMalformed,       // line `line` is not as the writer writes it: `problem`
    kPlanChecksumWrong,   // the checksum line does not match the lines before it
    kPlanOtherCodePage,   // made in another code page than the reader's
};

using PlanEntryFound = void (*)(void* context, const PlanEntry* entry, int32_t line);

struct PlanReader {
    const OsCodePage* page;  // the run's: the plan must have been made in it
    PlanEntryFound found;
    void* context;
    PlanReadStatus status;
    int32_t line;         // the line being read, from 1
    int32_t stage;        // what the next line may be
    int32_t version;      // the plan's, from its format line
    const char* problem;  // kPlanMalformed: what is wrong with the line
    PlanHeader header;
    uint32_t optionsSeen;  // a bit per option word, in the usage's order
    Sha256 sha;            // of every line before the checksum line
    char pending[kPlanLineCapacity];
    int32_t pendingLength;
    char reasons[kPlanMostReasons][kPlanReasonCapacity];
    int32_t reasonCount;
};

// Begins a reading; found is called with each file's line, in order (its
// texts live until the next call).
int32_t PlanReaderBegin(PlanReader* reader, const OsCodePage* page, PlanEntryFound found, void* context);

// Reads the next bytes of the plan, in pieces of any size. The status; once
// it is not kPlanReading, later calls change nothing.
PlanReadStatus PlanReadBytes(PlanReader* reader, const char* bytes, std::size_t count);

// The end of the plan: kPlanComplete, or why the plan is not whole.
PlanReadStatus PlanReadEnd(PlanReader* reader);
