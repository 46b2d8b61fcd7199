// The platform seam of Quarnel.
//
// Everything the library and the tool ask of the operating system goes
// through the calls below; nothing above this header includes a platform
// header. There are two implementations: os_win32.cpp, os_files_win32.cpp
// and os_data_win32.cpp (the real Win32 calls; the file actions and the
// putting right of a stopped run; the data files), and os_posix.cpp,
// os_files_posix.cpp with os_recovery_posix.cpp, and os_data_posix.cpp (their
// POSIX equivalents). Each call states its contract here; the implementations
// add nothing to it.
#pragma once

#include <cstddef>
#include <cstdint>

// An opaque system handle: a Win32 HANDLE, or a POSIX descriptor. 0 is none.
using OsHandle = std::intptr_t;

// --- Paths ------------------------------------------------------------------
// The separator of path components, and the foreign one that path
// normalisation turns into it ('\0': none; '\' is an ordinary file-name
// character on POSIX). kOsDriveRoots: a path may begin with a drive ("C:")
// or a share ("\\server\share\"), which no ".." climbs out of.
// kOsFolderPathBytes: the bytes a folder path of a listing may take, its
// terminator included: 320, and on Windows room for any folder of MAX_PATH
// characters written in a double-byte code page (two bytes each).
#ifdef _WIN32
inline constexpr int32_t kOsFolderPathBytes = 2 * 260;
inline constexpr char kOsPathSeparator = '\\';
inline constexpr char kOsForeignSeparator = '/';
inline constexpr bool kOsDriveRoots = true;
#else
inline constexpr int32_t kOsFolderPathBytes = 320;
inline constexpr char kOsPathSeparator = '/';
inline constexpr char kOsForeignSeparator = '\0';
inline constexpr bool kOsDriveRoots = false;
#endif

// --- Process lock --------------------------------------------------------
// One re-entrant lock: the thread that holds it may take it again and must
// release it as often as it took it. Created unnamed and not owned. There is
// one per process, and creating it allocates no memory (POSIX keeps it in
// static storage): a second OsLockCreate before OsLockDestroy gives null.
struct OsLock;
OsLock* OsLockCreate();            // null when the system refuses, or it exists
int32_t OsLockWait(OsLock* lock);  // waits without time limit; 1 on plain success
void OsLockRelease(OsLock* lock);  // releases one hold
void OsLockDestroy(OsLock* lock);

// --- Process and thread ---------------------------------------------------
uint32_t OsThreadId();   // the calling thread's identifier
uint32_t OsProcessId();  // the process's own identifier

// 1 when a process of that identifier is running (or cannot be told apart
// from one: it exists, but this process may not signal or open it).
int32_t OsProcessRunning(uint32_t process);

// Fills a closed standard input, output or error (POSIX: descriptor 0, 1 or
// 2; Windows: a standard handle that is none) with the null device, opened
// for reading only, so that no file the process opens later takes its place
// and receives what is written there: a write to a filled output fails, and
// is reported like any other. Called first, before anything is opened.
void OsFillClosedStandardStreams();

// Whether a switch word needs a '-' that begins its field: on POSIX every
// absolute path holds '/', so a folder named like a switch word must not
// switch it on. Windows accepts '-' or '/' anywhere.
#ifdef _WIN32
inline constexpr bool kOsSwitchBeginsField = false;
#else
inline constexpr bool kOsSwitchBeginsField = true;
#endif

// Whether the system gives the process its raw command line (Windows). A
// POSIX system hands the program an argument vector instead, from which the
// line is rebuilt above this layer (CmdUseArguments) and handed down.
#ifdef _WIN32
inline constexpr bool kOsHasRawCommandLine = true;
#else
inline constexpr bool kOsHasRawCommandLine = false;
#endif

// Whether the file system takes names without regard to letter case
// (Windows), or exactly as written (POSIX).
#ifdef _WIN32
inline constexpr bool kOsNamesIgnoreCase = true;
#else
inline constexpr bool kOsNamesIgnoreCase = false;
#endif

// Where the whole manual is read: the man page on POSIX, the text copy that
// ships beside the program on Windows.
#ifdef _WIN32
inline constexpr bool kOsManualIsText = true;
#else
inline constexpr bool kOsManualIsText = false;
#endif

// Hands down the raw command line rebuilt from the argument vector; it must
// live for the rest of the process. Ignored where the system has a line.
void OsSetCommandLine(const char* line);

// The raw command line of the process, program name first, as one text; null
// when there is none.
const char* OsCommandLine();

// The full path of the program's own file into buffer (capacity counts the
// terminator). Returns 1, or 0 with an empty buffer when the system fails.
int32_t OsModulePath(char* buffer, int32_t capacity);

// The values a Windows program entry receives: the module handle of the
// program and the show-window value of its start-up information. 0 on POSIX.
OsHandle OsModuleHandle();
int32_t OsShowWindowValue();

// The current folder into buffer. 1 when it fit (capacity counts the
// terminator), else 0 with an empty buffer. Windows reads it with the wide
// call and gives 0 too for a folder the ANSI code page cannot name exactly,
// whose ANSI form would name another folder.
int32_t OsCurrentFolder(char* buffer, int32_t capacity);

// The raw command line as the user typed it: on Windows the system's wide
// command line in the ANSI code page, each character the code page cannot
// hold exactly written as kOsLostCharacter. It differs from OsCommandLine,
// whose characters the system best-fitted (a Greek capital omega reads as
// 'O' under code page 1252), exactly where that line says something else
// than was typed. POSIX: OsCommandLine itself. Null when there is none.
inline constexpr char kOsLostCharacter = 0x7F;
const char* OsTypedCommandLine();

// --- Heap -----------------------------------------------------------------
// Lets the C library's heap keep, for the rest of the process, the pages of
// blocks given back to it, where it would hand the top of the heap back to
// the system as it comes free. A pool gives all its blocks back at once,
// newest first, each at the top of the heap: handed back one by one, every
// block costs a system call that unmaps its pages, where the end of the
// process unmaps them all together. Does nothing where the heap has no such
// setting.
void OsHeapKeepReleased();

// --- Console --------------------------------------------------------------
void OsConsoleAttach();      // give the process a console if it has none
OsHandle OsConsoleOutput();  // the standard-output handle
void OsConsoleSetTitle(const char* title);
// Writes all of bytes; 1, or 0 when the system took them not all (a full
// disk, a closed pipe: POSIX ends the process with SIGPIPE there, unless the
// signal is ignored), with the reason for OsLastError.
int32_t OsConsoleWrite(OsHandle console, const char* bytes, std::size_t count);

// --- Folder search --------------------------------------------------------
// A file's identity: the same entry however it is named, hard links included.
struct OsFileId {
    uint64_t volume;  // POSIX: st_dev; Windows: the volume serial number
    uint64_t index;   // POSIX: st_ino; Windows: the file index
};

// One entry of a folder listing, with the fields of the Win32 find record.
// Times are file times: 100-nanosecond units since 1601-01-01 UTC;
// kOsNoFileTime where the listing could read none (POSIX).
inline constexpr uint64_t kOsNoFileTime = UINT64_MAX;

struct OsFindData {
    uint32_t attributes;  // kOsAttribute* bits
    uint64_t creationTime;
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
    uint32_t lastWriteRest;  // POSIX: the nanoseconds (0 to 99) below lastWriteTime's 100-ns step; 0 on Windows
    uint32_t sizeHigh;
    uint32_t sizeLow;
    uint32_t reserved0;
    uint32_t reserved1;
    char name[260];
    char shortName[14];
    OsFileId id;  // of the entry itself (a link's own, not its target's); zero where the listing gives none (Windows)
};

inline constexpr uint32_t kOsAttributeReadOnly = 0x01;
inline constexpr uint32_t kOsAttributeHidden = 0x02;
inline constexpr uint32_t kOsAttributeSystem = 0x04;
inline constexpr uint32_t kOsAttributeDirectory = 0x10;
inline constexpr uint32_t kOsAttributeArchive = 0x20;
// POSIX: the entry's name is longer than `name` holds, which has it cut. No
// Win32 attribute has this bit, and a Windows listing always fits its names.
inline constexpr uint32_t kOsAttributeNameCut = 0x80000000;
// POSIX: the entry's status could not be read (for a reason other than the
// entry being gone), so it has no time, size or identity, and nothing may act
// on it. A Windows listing gives every entry's facts with its name.
inline constexpr uint32_t kOsAttributeNoStatus = 0x40000000;

// Starts a search for a pattern whose last component may hold the wildcards
// '*' and '?', and reads the first matching entry. Null when the folder
// cannot be listed or nothing matches. Entries come in the system's order,
// "." and ".." included where the file system has them.
// POSIX: the directory bit is the listing's own entry type, so a folder stays
// a folder where its status cannot be read (a folder that may be read but not
// searched); such an entry has no time. A symbolic link to a folder is a
// folder; a link to a file is a file with the target's time; a dangling link
// is a file with the link's own time. An entry gone between the listing and
// its status read is passed over. The POSIX attributes are the directory bit,
// kOsAttributeNameCut and kOsAttributeNoStatus only.
struct OsFind;
OsFind* OsFindFirst(const char* pattern, OsFindData* entry);
int32_t OsFindNext(OsFind* search, OsFindData* entry);  // 0 at the end, or on any failure
void OsFindClose(OsFind* search);

// A folder opened for the actions of one scan (OsFolderOpen below).
struct OsFolder;

// As OsFindFirst, for a pattern whose folder part names opened. POSIX: the
// folder opened is listed through a descriptor of its own, never by its path
// again, so that a folder renamed or replaced since it was opened is not the
// one listed; pattern's last component selects the entries. Null, with the
// error number of the folder's open, for a folder opened as a path only (one
// that may not be read). Windows (opened is null there): OsFindFirst.
OsFind* OsFindFirstIn(OsFolder* opened, const char* pattern, OsFindData* entry);

// Names that a file system gives a file deleted while a process holds it
// open (FUSE: .fuse_hidden and hex digits; NFS: .nfs and hex digits): the
// file's last name, gone once it is closed, never a file of its own. 1 for
// such a name.
int32_t OsIsDeletedOpenFileName(const char* name);

// The identity of a listed entry itself (a link's own), the entry having been
// listed in folder (which ends in its separator). POSIX: the listing's own,
// with no system call; Windows: the entry is opened to ask, so call it only
// where the answer is needed. 0 when it cannot be read.
int32_t OsFindEntryId(const char* folder, const OsFindData* entry, OsFileId* id);

// The identity, length and last-write time of a listed entry itself, read
// into entry from the entry as it is now. POSIX: the listing's own status
// read, with no system call; Windows: the entry is opened (its listing may
// give an older length and time for a file that another program holds open
// and writes to), so call it only where the answer is needed. 1, or 0 with
// entry unchanged when it cannot be read.
int32_t OsFindEntryFacts(const char* folder, OsFindData* entry);

// The calling thread's error number of the system's last failure (errno;
// GetLastError), read at once after the call of this layer that failed, and
// the system's own text for such a number (strerror; FormatMessage, without
// its line end) into buffer, cut to capacity - 1 characters. OsErrorText
// returns 1.
int32_t OsLastError();
int32_t OsErrorText(int32_t error, char* buffer, int32_t capacity);

// A file time in local calendar fields (month 1 to 12). 0 when it cannot be
// converted.
struct OsCalendarTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
};
int32_t OsLocalCalendarTime(uint64_t fileTime, OsCalendarTime* local);

// --- File actions ---------------------------------------------------------
// The tool's move, copy and delete of one listed file, and what they need.
// An action reports in one small result, which the caller turns into its own
// words; no call leaves an error number for it to read. Both platforms keep
// one contract: the same folders, the same calls and the same outcomes; what
// differs is said below, for each platform.

enum OsFileOutcome : int32_t {
    kOsFileDone = 0,
    kOsFileTargetTaken,   // an entry of that name is in the target folder, and a move never replaces one
    kOsFileNotListed,     // the entry is no longer the file the listing gave (replaced, or now a folder)
    kOsFileChanged,       // the file changed while it was copied: the copy is taken back, the source stays
    kOsFileNotRegular,    // only a regular file is copied: a fifo, socket or device is never opened
    kOsFileTargetFolder,  // a copy never replaces the folder of that name in the target folder
    kOsFileInUse,         // Windows: another process has the file open and keeps it from being moved away
    kOsFileHeldOpen,      // another process has the file open for writing, so a move to another file system keeps it
    kOsFileFailed,        // the system refused or failed: detail is its reason, for OsFileFailureText
    kOsFileUnleased,      // POSIX: the file system grants no lease on the file now (NFS without a read delegation),
                          // so a writer cannot be ruled out and a move to another file system keeps it
    kOsFileNotWhole,      // a file written anew (OsFileContent) was read back and is not what was written: not kept
    // Windows:
    kOsFilePathTooLong,        // a path a step would use has more than kOsLongestPath characters
    kOsFileCommandTooLong,     // a command would not fit kOsCommandCapacity whole
    kOsFileTargetAnswers,      // an entry of another name (a short name, a case twin) answers to it in the target
    kOsFileTargetProtected,    // the copy would replace a read-only, hidden or system file
    kOsFileInterpreterFailed,  // the command did not do its part: detail is its exit status
    kOsFileInterpreterEnded,   // the command ran far beyond its time and was ended: nothing of it is kept
};

struct OsFileResult {
    int32_t outcome;  // an OsFileOutcome
    int32_t detail;   // as the outcome says; 0 otherwise
    // When an action that failed could not put its file back under its own
    // name (another entry took it meanwhile), the name it left the file under
    // in its folder (the source folder, or with keptInTarget the target
    // folder); null otherwise. Valid until the next action.
    const char* keptAs = nullptr;
    // POSIX: a move to another file system that could not tell whether a
    // writer holds the file open, since no lease could be had on it: the
    // lease's error number (EINVAL: the file system has none; EACCES: the
    // file is another user's); 0 otherwise.
    int32_t unwatched = 0;
    int32_t keptInTarget = 0;  // keptAs is in the target folder (Windows)
};

// The system's own text for the detail of a kOsFileFailed result.
const char* OsFileFailureText(int32_t detail);

// --- Private names ------------------------------------------------------------
// What the file actions keep as their own while an action runs has a name of
// the caller's prefix (".rotaline-"), the process id and a serial, which says
// what it is: a file taken out of reach, with what the next run needs to put
// it right (the action, the file's own index, for a move the copy's index in
// the target, and the file's own name where it fits: else the run's record
// holds it); a copy in the making; the record of a run. Windows keeps all of
// it in private folders of the run instead (see below). Nothing else is named
// so, and no listing of a scan shows such a name as a file.
enum OsPrivateKind : int32_t {
    kOsNotPrivate = 0,
    kOsPrivateDelete,     // PREFIX PID-SERIAL.delete-INDEX[.NAME]: a file being deleted
    kOsPrivateMove,       // PREFIX PID-SERIAL.move-INDEX-COPY[.NAME]: the source of a move to another folder
    kOsPrivateCompress,   // PREFIX PID-SERIAL.gzip-INDEX-COPY[.NAME]: the source of a move whose copy is written
                          // anew (compressed) under another name
    kOsPrivateTemporary,  // PREFIX PID-SERIAL.tmp: a copy (or a link) in the making
    kOsPrivateRunRecord,  // PREFIX PID.run: the run's record (its target folders; names too long for their private
                          // name)
    kOsPrivateFolder,     // PREFIX PPPPPPPP-NNNN (hex, fixed width): a private folder of a Windows run
    kOsPrivateCopy,       // Windows, in recovery only: the target's file that a copy was replacing, moved aside
};

struct OsPrivateName {
    int32_t kind;  // an OsPrivateKind
    uint32_t process;
    uint32_t serial;
    uint64_t file;     // delete, move: the file's own index (POSIX: its inode number)
    uint64_t copy;     // move: the copy's index in the target folder
    const char* name;  // delete, move: the file's own name, in the text parsed; null where the run's record holds it
};

inline constexpr int32_t kOsPrivateFolderProcessDigits = 8;
inline constexpr int32_t kOsPrivateFolderSerialDigits = 4;

// The kind of text as a private name of prefix, its fields into parsed
// (hex digits for the indexes, decimal for the rest, no leading zeros; a
// private folder's process and serial in upper-case hex of fixed width).
int32_t OsPrivateNameParse(const char* prefix, const char* text, OsPrivateName* parsed);

// The private name of parsed's fields into buffer (capacity counts the
// terminator), with the file's name where all of it fits; 1, or 0 where even
// the name without the file's own does not fit. *withName says which.
int32_t OsPrivateNameFormat(const char* prefix, const OsPrivateName* parsed, char* buffer, int32_t capacity,
                            int32_t* withName);

// --- One run per folder ---------------------------------------------------------
// The run's lock on one folder, taken without waiting: exclusive for a run
// that changes files, shared for one that only reports, so that a run never
// works in a folder that another run is changing. id is the folder's identity
// as the run opened it. POSIX: flock on a descriptor of the folder at path
// opened for reading, which must still have that identity (else
// kOsLockReplaced), kept until OsFolderUnlock; advisory, as every flock.
// Windows: a named mutex of the whole system, Global\rotaline- with the
// volume serial number and the file index, which a run of another session
// (a task run as SYSTEM) sees too; a shared lock is the mutex taken and given
// back at once, which tells only that no run holds it then.
enum OsLockOutcome : int32_t {
    kOsLockHeld = 0,
    kOsLockTakenOver,    // held; the run that held it before ended without giving it back (Windows)
    kOsLockBusy,         // another run holds it
    kOsLockUnsupported,  // the file system has no such locks (detail: EOPNOTSUPP, ENOLCK): nothing is held
    kOsLockReplaced,     // POSIX: path no longer names the folder of that identity
    kOsLockFailed,       // detail: the system's error number (POSIX: EACCES for a folder that may not be read)
};

struct OsLockResult {
    int32_t outcome;  // an OsLockOutcome
    int32_t detail;
    OsHandle lock;  // what OsFolderUnlock gives back; 0 where nothing is held
};

OsLockResult OsFolderLock(const char* path, const OsFileId* id, int32_t exclusive);
void OsFolderUnlock(OsHandle lock);  // harmless for 0

// --- A stopped run put right ----------------------------------------------------
// A run killed while an action was under way (SIGKILL, a crash, a power
// failure) leaves in its source folder only private names, each of which
// says what was under way. OsFolderRecover finds them in folder and puts each
// right, as SQLite's next opener rolls back a hot journal:
//  - a file taken out of reach by a move whose copy is in the target folder
//    (its recorded index, under the file's name) with the same content: the
//    move is finished, the private file goes;
//  - any other file taken out of reach (a delete's, a move's whose copy is
//    not there or differs): it goes back under its name, never replacing a
//    file, or where that is taken under NAME.rotaline-PID (PID: the stopped
//    run's); an empty name that the move had reserved in the target goes;
//  - an empty private name that the run had reserved without taking the file
//    (the file is still under its own name), a copy in the making (here, and
//    in the target folders its record names, unless another process has the
//    run's id now): removed; the record once all its names are done.
// A run's record is trusted only when it is a regular file of the user the
// process runs as, or of root, that no one else may write (judged on the
// descriptor it is read through): a user who may write in a folder that root
// rotates could plant one. A record that is not is left alone and said once
// (kOsRecoveryUntrusted); the names it would have explained go back under
// their names, never finished into a folder it names, and nothing it names
// is removed.
// The caller holds the folder's lock exclusively, so no live run holds any of
// them; where no lock could be had (othersMayRun), only the names of
// processes that have ended are put right. With change 0 nothing changes:
// each step is reported as it would be done. report is called once for each
// private name, in no particular order. Returns 1, or 0 when folder cannot
// be read.
//
// Windows: a stopped run leaves private folders (kOsPrivateFolder), in
// folder and, for a move, one of the same name in the other folder that its
// record names (found by path and checked by identity). A private folder
// that a live run holds open cannot be taken, and is left alone, whatever
// othersMayRun says. In each: a file taken out of the source goes back under
// its name (a copy of it in the target's in folder, a move across volumes
// cut short, goes); a moved file that has left the source is named in the
// target (finished), or kept there as NAME.rotaline-PID where that name is
// taken or where the source's private folder cannot be seen (a file in its
// place with the same size and last write: removed instead); a copy not yet
// named goes; a target file that a copy had moved aside goes back. A private
// folder whose files are all put right goes, its record with it; one that
// still holds a file keeps its record for a later run. privateName is the
// file's path below the folder it lies in (.rotaline-0000ABCD-0000\in\a.log).
enum OsRecoveryStep : int32_t {
    kOsRecoveryFinished = 0,  // the move is finished: its copy is whole in the target folder
    kOsRecoveryPutBack,       // the file is back under putAs
    kOsRecoveryRemoved,       // what was the stopped run's own is gone: a reservation, a copy in the making
    kOsRecoveryFailed,        // failure says why; it stays as it is, for a later run
    kOsRecoveryUntrusted,     // the run's record (privateName) is not trusted (distrust says why): left alone
};

struct OsRecovered {
    int32_t step;                    // an OsRecoveryStep
    int32_t kind;                    // the private name's OsPrivateKind
    const char* privateName;         // as it is in folder
    const char* name;                // the file's own name (null for a copy in the making, or where it is lost)
    const char* putAs;               // kOsRecoveryPutBack: the name it is back under (name, or NAME.rotaline-PID);
                                     // kOsRecoveryFinished: null, or (Windows) the name it is kept under in the target
    int32_t copyStays;               // kOsRecoveryPutBack of a move: a copy of another content stays in the target
    OsFileResult failure;            // kOsRecoveryFailed: why
    const char* distrust = nullptr;  // kOsRecoveryUntrusted: why the record is not trusted
};

struct OsRecovery {
    const char* prefix;    // of the private names
    int32_t change;        // 0: report only
    int32_t othersMayRun;  // the folder's lock is not held
    void (*report)(void* context, const OsRecovered* recovered);
    void* context;
    // What a file written anew (OsFileContent) adds to its name, NAME.gz:
    // the source of such a move (kOsPrivateCompress) is finished where its
    // file is under NAME and this in the recorded target, with the index
    // the private name records (it was named only once its check had
    // passed); otherwise it goes back.
    const char* contentSuffix = "";
};

int32_t OsFolderRecover(OsFolder* folder, const OsRecovery* recovery);

// A file written anew from its source instead of copied byte for byte (a
// compressed one): the caller writes its content and reads it back to check
// it, through the OsContent calls below, during the action and on the
// action's thread. Each returns 1, or 0 when it failed: a read or write of
// the OsContent calls failed (which keeps the error), or, for check, what
// was read back is not what was written (kOsFileNotWhole).
struct OsContentFiles;
struct OsFileContent {
    int32_t (*write)(void* context, OsContentFiles* files);
    int32_t (*check)(void* context, OsContentFiles* files);
    void* context;
};

// The source from its start, up to the size it had at its open: *got 0 at
// the end. The new file: count bytes written whole at its end; read back at
// offset, *got fewer than count only at its end. 1, or 0 on failure.
int32_t OsContentRead(OsContentFiles* files, void* buffer, uint32_t capacity, uint32_t* got);
int32_t OsContentWrite(OsContentFiles* files, const void* bytes, std::size_t count);
int32_t OsContentReadBack(OsContentFiles* files, uint64_t offset, void* buffer, std::size_t count, std::size_t* got);
// Makes what is written of the new file so far durable (fsync), so that it
// may be read back and checked while the rest is written. 1, or 0 on failure.
int32_t OsContentSync(OsContentFiles* files);
// The source's size at its open, and its last write (seconds since 1970 UTC).
uint64_t OsContentSourceSize(const OsContentFiles* files);
int64_t OsContentSourceWritten(const OsContentFiles* files);

#ifdef _WIN32
// Windows carries the actions out through its command interpreter, one
// command per file, and never lets the interpreter see a name the user's
// folders hold: every action lands through private folders of the run, and
// the file is named last with one call that never replaces.
//
// Before its first action a run makes a private folder in the source folder
// (a move, a delete) and one in the target folder (a move, a copy), both of
// one name, the caller's prefix, the process id in 8 hexadecimal digits, '-'
// and a serial in 4 (.rotaline-0000ABCD-0000), made where no entry has it.
// The run holds each open while it lives, so that no other run takes it for
// a stopped run's. Each holds a record of the run (its action, and for a move
// the other folder) and the folders file (the file under way out of the
// source), in (what a command writes into the target) and old (a target file
// being replaced).
// - A move or a delete first renames the listed file by its exact name into
//   source's file folder (never replacing), and checks there that it is the
//   listed file; a file that is not goes back. Only then does the command act
//   on it there: a move into target's in folder, a delete in place; its
//   stand-in pattern (actions' commandName) can match nothing else.
// - A copy's command reads the source folder and writes only into target's
//   in folder; whatever else its pattern matched is removed there, and the
//   copy is kept only if the source has the same identity, size and last
//   write after the command as before it.
// - What a command left is judged by the files' identities, never by its exit
//   status alone, and the file is then named in target with one rename that
//   never replaces (a moved file goes back to the source where its name has
//   been taken meanwhile). A copy that replaces the target's own file of that
//   name first moves that file aside into the old folder by handle, names the
//   copy, and only then removes the old file; anything else puts it back.
// - A command that still runs long after it could have finished (kOsCommand-
//   BaseMilliseconds, and a second for each MiB of the file) is ended.
// A console control event (Ctrl-C, Ctrl-Break, a closed console, a logoff, a
// shutdown) lets the action under way end, finished or undone, and then ends
// the run with the private folders removed; so do the end of the run
// (OsFolderClose) and a fatal stop. A run killed outright leaves its private
// folders, holding at most the file of the action under way, for the next
// run to put right (OsFolderRecover).
#else
// POSIX carries them out with its own calls: no shell and no child process,
// so nothing in a name is ever reinterpreted.
//
// Every action works through folders opened once per scan, so a folder
// renamed or replaced meanwhile can never redirect it: the run goes on in
// the folders it opened. It acts on the entry itself (a link, never what it
// points to, except that a copy follows a link as cp does), and only on the
// entry the listing gave: the entry removed or moved is the listed one, or
// the action is undone and fails. It ends before it returns, and whatever
// fails leaves the source whole and nothing of the action's own under any
// name: a copy is made in an unnamed file (O_TMPFILE) and named only when
// whole; where the file system has no unnamed files, or neither the
// capability nor /proc to name one, under a temporary private name in the
// target folder, which SIGINT, SIGTERM, SIGHUP and SIGPIPE remove before
// they end the process as they would have.
//
// A rename never replaces: RENAME_NOREPLACE, or where the file system
// refuses it, an exclusive create of the final name (a reservation: an empty
// file of mode 0000) and a rename over it, so that a name taken meanwhile
// fails the create. Nothing is ever linked and then unlinked.
//
// An entry to be removed (a delete, or the source of a move to another file
// system, or on a file system without RENAME_NOREPLACE within one) is first
// taken out of reach: renamed, never replacing, to a private name in its
// folder that records the action (see OsPrivateName), so that a writer that
// opens it by name makes a new file instead. Under that name it is checked
// and then removed (or moved); if it is not the entry the action expects, it
// is put back under its name, or, where another entry has taken that name
// meanwhile, under NAME.rotaline-PID (keptAs). A move's source is taken out
// of reach before its copy is named, so that at any moment the file is under
// its own name only or under a private name that says where its copy is.
// From there until the action has ended (and while a copy is named) SIGINT,
// SIGTERM, SIGHUP and SIGPIPE wait, so they never leave it there; a SIGKILL
// leaves it for the next run's OsFolderRecover. The private name goes in
// the folder's run record (PREFIX PID.run, removed when the folder is
// closed) where it is too long, with the target folder's path, which a
// move's recovery needs.
#endif

// Opens a folder for the actions of one scan; "" is the current folder.
// Null when path cannot be opened as a folder (result says why). Windows:
// path is absolute, exact in the ANSI code page and ends in its separator
// (OsAbsoluteFolder); closing the source folder ends the run's private
// folders.
OsFolder* OsFolderOpen(const char* path, OsFileResult* result);
void OsFolderClose(OsFolder* folder);

// 1 when both are the same folder, however they were named.
int32_t OsFolderSame(const OsFolder* first, const OsFolder* second);

// The identity of an open folder. Returns 1.
int32_t OsFolderId(const OsFolder* folder, OsFileId* id);

#ifndef _WIN32
// 1 when both folders are on the same mount, so that a rename between them
// does not fail with EXDEV: the same file system (st_dev) and, where the
// system tells it (statx), the same mount id. A bind mount of the folder's
// file system is another mount.
int32_t OsFolderSameMount(const OsFolder* first, const OsFolder* second);

// Calls found(context, name) for the name of every entry of folder, "." and
// ".." included, without reading any entry's status. 0 when it cannot be read.
int32_t OsFolderEachName(OsFolder* folder, void (*found)(void* context, const char* name), void* context);

// What has name in folder, read by name alone, which needs only search
// permission: kOsFileDone when nothing has it, kOsFileTargetFolder for a
// folder (not a link to one), kOsFileTargetTaken for any other entry,
// kOsFileFailed when it cannot be told.
OsFileResult OsFolderLookUp(const OsFolder* folder, const char* name);

// What a dry run asks, so that it refuses what the actions will, with their
// results, and each read once per folder where it can:
//
// What a copy does with a link: copies it as a link (a move across file
// systems), copies what it points to (a copy), or refuses it (a move that
// writes the file anew, which leaves the link's target where it is).
enum OsLinkRule : int32_t { kOsLinkAsItIs, kOsLinkFollowed, kOsLinkRefused };

// Whether the entry may be read for a copy as the actions would: kOsFileNotListed
// for a folder under the name; kOsFileNotRegular for a fifo, socket or
// device, for a link with kOsLinkRefused, and with kOsLinkFollowed for a link
// to anything but a regular file; kOsFileFailed when its status cannot be
// read, or for a regular file (or, with kOsLinkFollowed, what a link points
// to) that this process may not read (faccessat with AT_EACCESS); else
// kOsFileDone. A link copied as it is needs no permission of its own.
OsFileResult OsEntryMayCopy(const OsFolder* folder, const char* name, OsLinkRule links);

// Whether entries may be made in folder and removed from it: Failed(EROFS)
// on a file system mounted read-only (statvfs); else Failed(EACCES) when this
// process may not write and search it; else kOsFileDone.
OsFileResult OsFolderReadOnly(const OsFolder* folder);
OsFileResult OsFolderMayWrite(const OsFolder* folder);

// The sticky rule: in a folder with the sticky bit only the file's owner,
// the folder's owner or the superuser may rename or remove it (Failed(EPERM)
// otherwise). The entry's status is read only where the rule can refuse:
// OsFolderKeepsOthersFiles is 1 then, for a sticky folder of another user's
// (read once, at the folder's open).
OsFileResult OsEntryMayLeave(const OsFolder* folder, const char* name);
int32_t OsFolderKeepsOthersFiles(const OsFolder* folder);

// The room left on folder's file system for this process (the superuser
// may use the blocks kept for it), in bytes, and its block size. 1, or 0
// when it cannot be read.
int32_t OsFolderRoom(const OsFolder* folder, uint64_t* bytes, uint64_t* blockSize);

// The name of the file system folder lies on ("ext4", "nfs", "fuse"), or its
// magic number in hex where this layer does not know it, into buffer.
// Returns 1.
int32_t OsFolderFileSystem(const OsFolder* folder, char* buffer, int32_t capacity);
#endif

struct OsFileAction {
    OsFolder* source;
    const char* name;  // the entry in source, as listed; the same name in target
    OsFileId listed;   // its identity at the listing
    OsFolder* target;  // move and copy
    // The caller's prefix of the private names (OsPrivateName): a temporary
    // in target where a copy needs one, an entry taken out of reach in
    // source, the run's record; on Windows, of the run's private folders.
    const char* temporaryPrefix;
    // Move and copy: a file written anew (null: the bytes as they are),
    // under writtenName in target (null: name). Such a move or copy always
    // writes a new file, never replaces an entry (kOsFileTargetTaken), and
    // names it only once it is durable and its check has passed; target may
    // then be source itself.
    const OsFileContent* content = nullptr;
    const char* writtenName = nullptr;
    // Windows: the name as a command gives it, each character that the
    // interpreter would expand even in quotes made a wildcard
    // (WindowsCommandName); POSIX: unused.
    const char* commandName = nullptr;
};

// Moves the entry into target under its name and never replaces an entry
// there. POSIX: a no-replace rename (above); then checks that what it moved is the
// listed entry, and moves anything else back. Across file systems, a taken
// name is refused before anything is copied; then the file is copied with
// its attributes (below; a link as a link) and made durable; the source is
// taken out of reach; it must still be the same unchanged file: identity,
// size, last-write and change time as at the copy's open, checked again
// under its private name, and no writer holding it open: a read lease on the
// copy's read-only descriptor, which the system refuses while any descriptor
// is open for writing and breaks when one is opened (kOsFileHeldOpen;
// readers are no reason to refuse). Only then is the copy named (never over
// an entry that took the name meanwhile), its name made durable and the
// source removed, the lease looked at once more just before. Otherwise the
// copy is taken back (kOsFileChanged) and the source put back. Where no lease
// can be had at all (the file system has none, or the file is another
// user's), writers are not detected, and unwatched says so. A fifo, socket or
// device is renamed, never copied.
OsFileResult OsMoveFile(const OsFileAction* action);

// Copies the entry (what a link points to, which must be a regular file)
// into target, replacing an entry of that name whole, but never a folder
// (kOsFileTargetFolder). At most the size seen at the open is copied, holes
// kept as holes, and the copy is named only if the source is unchanged
// (identity, size, last-write and change time of the open file, after the
// data; a file cut short meanwhile is never taken for one ending in a
// hole). Kept: the permission bits, the times to the nanosecond, the
// extended attributes and with them the ACL; owner and group where the
// process may set them. A copy whose owner is not kept has no set-id bits,
// and where the ACL cannot be set its group bits grant no more than the ACL
// did; nor does an ACL that target would pass on to new files. The copy is
// not made durable here: see OsFolderSync. Windows: as above; never over an
// entry of another name that answers to it, nor a read-only, hidden or
// system file; a copy that replaces a file is flushed to the disk and named
// with a rename written through before the file it replaces is removed (a
// flush that fails leaves that file as it was).
OsFileResult OsCopyFile(const OsFileAction* action);

// Removes the entry itself, once it is out of reach and found to be the
// listed one: a private rename, one status read and the removal.
OsFileResult OsDeleteFile(const OsFileAction* action);

// With a content, a move and a copy go as across file systems, whatever the
// folders: a new file written (unnamed, or under a temporary private name)
// from the source opened as a copy opens it, its attributes kept as a copy
// keeps them, made durable (fsync), checked, and the source unchanged; a
// copy is then named, a move's source taken out of reach under a private
// name of kind kOsPrivateCompress, leased and looked at as a move's, then the
// file named, its name made durable and the source removed. A link is no
// regular file for a move (kOsFileNotRegular); a copy writes what it points
// to. Windows: no command runs; the source is read through a handle that
// shares no writing (a writer that holds it open: kOsFileHeldOpen), the new
// file is made (CREATE_NEW) in the target's in folder under a temporary
// private name, written, given the source's last-write and creation times,
// flushed, checked, given the source's attributes and named with one rename
// that never replaces, written through. A move first takes its source out of
// reach into the source's gzip folder (a process that holds it open without
// sharing its removal: kOsFileInUse), and removes it there once the new
// file has its name. The new file has the access the target folder passes on.

// The first count bytes of the entry into bytes, *got how many it has (fewer
// for a shorter file): read only from a regular file (with followLink, what
// a link points to), never from a fifo or device (*got 0 for anything else).
// 1, or 0 when it cannot be read.
int32_t OsEntryFirstBytes(const OsFolder* folder, const char* name, int32_t followLink, uint8_t* bytes, int32_t count,
                          int32_t* got);

// Makes everything copied into folder durable, in one call for the whole
// file system (syncfs): the copies of a run are synced together at its end.
// Nothing to do when nothing was copied into it. Windows: nothing to do; a
// copy that replaces a file there was made durable before that file went
// (OsCopyFile).
OsFileResult OsFolderSync(OsFolder* folder);

#ifdef _WIN32
// The longest command the interpreter is given, its terminator included.
inline constexpr int32_t kOsCommandCapacity = 1024;

enum OsFileActionKind : int32_t { kOsActionMove, kOsActionCopy, kOsActionDelete };

// Whether the action's paths and command fit: kOsFilePathTooLong where a
// path that one of its steps would use (the file in source and in target, and
// in each private folder, which counts at its full length) has more than
// kOsLongestPath characters; kOsFileCommandTooLong where its command would
// not fit kOsCommandCapacity whole; else kOsFileDone. The same for a dry run
// as for the real run, which refuses the same before anything is done.
OsFileResult OsFileActionFits(OsFileActionKind kind, const OsFileAction* action);

// The identity, size and last write of name in folder as it is now (the
// entry itself, a link's own); 1, or 0 when it cannot be opened.
struct OsFileFacts {
    OsFileId id;
    uint64_t size;
    uint64_t lastWriteTime;  // a file time
};
int32_t OsFolderEntryFacts(const OsFolder* folder, const char* name, OsFileFacts* facts);

// The bound of a command's time: kOsCommandBaseMilliseconds, and a second for
// each MiB of the file; tests shorten the base (0 puts the bound back).
inline constexpr uint32_t kOsCommandBaseMilliseconds = 120000;
void OsCommandTimeReplace(uint32_t baseMilliseconds);

// Hands command to the command interpreter and waits until it has finished,
// or for at most limit milliseconds, after which it is ended: cmd.exe from
// the system folder by its full path, never what COMSPEC names, with /d so
// that no AutoRun command of the user's runs first. Its standard input holds
// one answer, No: a question the command asks is answered at once. Its exit
// status; kOsCommandEnded where it was ended for its time or for a console
// control event; -1 when the interpreter could not be started.
inline constexpr int32_t kOsCommandEnded = -2;
int32_t OsRunCommand(const char* command, uint32_t limitMilliseconds);

// Tests replace the interpreter with a call of their own to see each command;
// null puts the interpreter back.
void OsRunCommandReplace(int32_t (*run)(const char* command, uint32_t limitMilliseconds));

// What the run's console control handler does for event (CTRL_C_EVENT and
// the others), which the system calls on a thread of its own while the run
// has private folders: tests call it in the system's place. 1 when handled.
int32_t OsConsoleControl(uint32_t event);

// A step between two actions of a run (before the next file's line): where a
// console control event has asked the run to stop, the run's private folders
// are removed and the process ends here, with the status of a Ctrl-C
// (STATUS_CONTROL_C_EXIT). The end of the run (OsFolderClose) ends it so too.
void OsFileActionsBetween();

// The absolute form of folder path, ending in its separator, from the wide
// call (GetFullPathNameW), as Windows reads it: "" is the current folder, and
// a drive-relative path ("Y:", "Y:x") starts at that drive's current folder
// (for a drive other than the current one, the "=Y:" entry of the environment,
// which the command interpreter keeps, else its root). The separator is added
// to the absolute form, never before it: "logs..." and "logs...\" both read
// as logs, as Windows reads a last component without its separator. Its
// length in characters goes to *length. The buffer is empty unless the result
// is kOsAbsoluteDone.
int32_t OsAbsoluteFolder(const char* path, char* buffer, int32_t capacity, int32_t* length);
#endif

// --- Windows names and identity ------------------------------------------
// The process's ANSI code page, in which every name and path of the Windows
// build is written. A double-byte code page (932, 936, 949, 950) writes many
// characters as a lead byte and a trail byte, and a trail byte may have the
// value of '\', '|' or an ASCII letter: a rule that looks at bytes steps
// over whole characters. Taken from the system at the first call and kept.
// POSIX has no ANSI code page: number 0, no lead bytes, no superscripts, the
// ASCII letters.
//
// compareNoCase compares two texts of whole characters of the code page, of
// firstLength and secondLength bytes, with letters folded as the file system
// folds them. It orders texts by one key each (their folded characters), so
// that names the file system takes for one compare equal: below 0, 0 or above
// 0. Windows compares their wide forms with CompareStringOrdinal ignoring
// case, which is the file system's own fold and no locale's.
using OsTextCompare = int32_t (*)(const char* first, int32_t firstLength, const char* second, int32_t secondLength);

struct OsCodePage {
    uint32_t number;
    uint8_t lead[256];  // 1 for a byte that begins a two-byte character
    // The superscript digits one, two and three (U+00B9, U+00B2, U+00B3) as the
    // code page writes them: one or two bytes and a terminator, empty where it
    // has no such character. Windows takes them for digits of device names.
    char superscripts[3][3];
    OsTextCompare compareNoCase;
};
const OsCodePage* OsAnsiCodePage();

// The UTF-8 form of a text written as the system writes names: POSIX names
// are bytes, given back as they are (which need not be valid UTF-8);
// Windows converts from the ANSI code page. 1 with the form and its
// terminator in buffer; 0 with buffer empty when it does not fit in
// capacity bytes or (Windows) holds a byte the code page does not define.
int32_t OsTextToUtf8(const char* text, char* buffer, int32_t capacity);

#ifdef _WIN32
// What the system's folder search finds for a path whose last component may
// hold the wildcards '*' and '?', matched as the command interpreter matches
// them (long and short names, letters folded as the file system folds them).
// The search runs with the wide calls, which see each entry's real name:
// `exact` when the first entry's real name converts to the ANSI code page
// with no best-fit character and gives name. Returns 1.
struct OsNameMatch {
    int32_t count;        // entries found: 0, 1, or 2 for two or more
    int32_t exact;        // the first entry's real name is name, exactly
    int32_t folder;       // the first entry is a folder
    uint32_t attributes;  // the first entry's kOsAttribute* bits
};
int32_t OsMatchName(const char* pattern, const char* name, OsNameMatch* match);

// The facts of the file or folder at path (GetFileInformationByHandle); 1, or
// 0 when nothing can be opened there. Opening asks for no access, so a file
// that another process holds is read too.
int32_t OsFileFactsOf(const char* path, OsFileFacts* facts);
#endif

// The most characters (not bytes) of a path that the ANSI calls take:
// MAX_PATH less its terminator (Windows).
inline constexpr int32_t kOsLongestPath = 259;

// What OsAbsolutePath (and on Windows OsAbsoluteFolder) gives.
enum OsAbsoluteResult : int32_t {
    kOsAbsoluteDone = 0,
    kOsAbsoluteTooLong,  // Windows: more than kOsLongestPath characters
    kOsAbsoluteInexact,  // Windows: a character the ANSI code page cannot hold exactly
    kOsAbsoluteFailed,   // the system failed, or the form does not fit in capacity bytes
};

// The absolute form of a file's path into buffer, its length in characters
// to *length. Windows: as OsAbsoluteFolder makes it, without the separator
// added. POSIX: the current folder, a separator and path, unless path begins
// with '/' (the system resolves "." and ".." in it as it would in path
// itself). The buffer is empty unless the result is kOsAbsoluteDone.
int32_t OsAbsolutePath(const char* path, char* buffer, int32_t capacity, int32_t* length);

// --- Data files ---------------------------------------------------------------
// A file of the tool's own that is read whole, or written whole or not at all:
// created under a temporary name of the caller's that no other run uses,
// private to the user or readable as a new file is, written, made durable,
// then renamed over its own name. Each call reports the system's error number (Windows' errors as
// their runtime error numbers), for OsFileFailureText; 0 when it succeeded.
// POSIX makes every one of these calls through the table of
// os_posix_calls.h, so that tests can make any of them fail.
struct OsDataFile;

// Opens an existing file for reading (links followed). Null with result set
// when it cannot be opened, or (kOsFileNotRegular) is no regular file: a
// folder, a fifo or a device is never read.
OsDataFile* OsDataOpen(const char* path, OsFileResult* result);

// Why a file read with OsDataOpenTrusted is not trusted to say what its
// owner wrote: someone else could have written or replaced it.
enum OsDataTrustVerdict : int32_t {
    kOsTrusted = 0,
    kOsTrustLink,            // the path's last component is a link (Windows: a reparse point)
    kOsTrustOwner,           // the file belongs to `who`
    kOsTrustWritable,        // `who` may write to it (Windows: also delete it, or change its access list or owner)
    kOsTrustFolderOwner,     // folder `folder` on the way to it belongs to `who`
    kOsTrustFolderWritable,  // `who` may write in folder `folder` (Windows: delete the files in it)
    kOsTrustFolderSticky,    // the same, in a sticky folder, which keeps only the user's own files safe
    kOsTrustUnreadable,      // what folder `folder` grants cannot be read (`error`)
};

inline constexpr int32_t kOsTrustTextCapacity = 192;
inline constexpr int32_t kOsTrustFolderCapacity = 1024;

struct OsDataTrust {
    int32_t verdict;                      // an OsDataTrustVerdict
    int32_t error;                        // kOsTrustUnreadable: the system's error number
    char who[kOsTrustTextCapacity];       // "root", "user 65534", "group 4", "every user"; Windows an account
    char self[kOsTrustTextCapacity];      // the user the process runs as
    char trusted[kOsTrustTextCapacity];   // whose files and folders it trusts: "root", "user 1000 or root"
    char folder[kOsTrustFolderCapacity];  // the folder concerned, with its separator
};

// Opens the file at path (absolute) for reading, as sshd and sudo open the
// files they trust, and judges it on what the open went through, so that the
// file judged is the file read. Trusted, a file is a regular file (its last
// component no link) that belongs to the user the process runs as or to
// root (for root: root's alone; Windows: the user, SYSTEM or
// Administrators), that no one else may write to (POSIX: no group or other
// write bit, no entry of its ACL but its owner's that grants write; Windows:
// no entry of its access list for anyone else that grants write, delete,
// WRITE_DAC or WRITE_OWNER). POSIX: every folder the path resolves through,
// links followed as an open follows them, belongs to the user or root, and
// no one else may write in it, except in a sticky folder when the file
// itself is the user's. Windows: no one else may delete files in its folder
// (FILE_DELETE_CHILD). Null with trust->verdict set (result kOsFileDone)
// when it is not trusted, the first reason found; null with result set (and
// no verdict) when it cannot be opened, or is no regular file, whatever the
// folders on its path.
OsDataFile* OsDataOpenTrusted(const char* path, OsFileResult* result, OsDataTrust* trust);

// Who may read a file that OsDataCreate makes.
enum OsDataAccess : int32_t {
    // The user alone, whatever the umask (POSIX: mode 0600; Windows: an
    // explicit, protected access list that grants the user, SYSTEM and
    // Administrators alone).
    kOsDataPrivate,
    // Whoever may read a new file of the user's there (POSIX: mode 0666 less
    // the umask; Windows: what the folder passes on).
    kOsDataReadable,
};

// Creates path for writing, exclusively: never an entry that is there, never
// through a link; readable as access says. Null with the error number in
// error (EEXIST: the name is taken).
OsDataFile* OsDataCreate(const char* path, OsDataAccess access, int32_t* error);

// Reads up to capacity bytes: how many, 0 at the end, or -1 with the error
// number in error.
int32_t OsDataRead(OsDataFile* file, char* buffer, int32_t capacity, int32_t* error);

// Writes all of bytes.
int32_t OsDataWrite(OsDataFile* file, const char* bytes, std::size_t count);

// The identity of the open file. Returns 1, or 0 when it cannot be read.
int32_t OsDataId(OsDataFile* file, OsFileId* id);

// Makes what was written durable (fsync; the runtime's commit).
int32_t OsDataSync(OsDataFile* file);

void OsDataClose(OsDataFile* file);

// Renames the file at temporaryPath over finalPath, replacing whatever file
// is there, and makes the new name durable (POSIX: the rename, then the
// folder synced; Windows: MoveFileExA with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH). *named is 1 once the file has its final name,
// even where making that durable failed.
int32_t OsDataReplace(const char* temporaryPath, const char* finalPath, int32_t* named);

// Removes the file at path (a link itself).
int32_t OsDataRemove(const char* path);

// --- Time and ending ------------------------------------------------------
void OsSleep(uint32_t milliseconds);

// A notice that needs the user's attention: a modal error box on Windows, the
// title and the text on standard error on POSIX.
void OsNotice(const char* title, const char* text);

// Ends the process through the runtime's normal exit with the given status.
[[noreturn]] void OsExit(int status);

// --- Log file ---------------------------------------------------------------
// The runtime's low-level file calls, for the channel's log file. Windows
// writes in the runtime's text mode (each newline is stored as CR LF); POSIX
// stores newlines as they are. Failures are returned, not reported: the
// channel decides what to say.

// Opens path for writing only, creating it (read and write permission) when
// missing; *created tells whether this open made it. With empty 1 an existing
// file is emptied. With empty 0 it is opened for appending: each write lands
// whole at the end of the file, whatever other processes write to it with
// these calls (POSIX: the system's append mode; Windows: the runtime's, each
// write made under a lock of the file that they all take). The descriptor,
// never 0 even when standard input is closed, so that 0 can stand for "no
// file"; or 0 with the runtime's error number in error.
int32_t OsLogOpen(const char* path, int32_t empty, int32_t* created, int32_t* error);

// Writes all of bytes, in one write where the system takes them whole.
// 0, or the runtime's error number.
int32_t OsLogWrite(int32_t file, const char* bytes, std::size_t count);
int32_t OsLogCommit(int32_t file);  // onto the disk; 0 or the error number

// Makes the name of a file just created durable: POSIX syncs the folder that
// holds path; the Windows runtime has no such call and does nothing. 0 or the
// error number.
int32_t OsLogCommitName(const char* path);

void OsLogClose(int32_t file);  // its result is of no use to the log

// The identity of an open log file, and of the file an open of path would
// write to (links followed). 0 when it cannot be read or there is none.
int32_t OsLogFileId(int32_t file, OsFileId* id);
int32_t OsLogPathId(const char* path, OsFileId* id);

// Tests replace write, commit and name commit to see them or make them fail;
// a null member keeps the system's own call, and OsLogReplace(nullptr) puts
// every one back. Not for use while other threads write the log.
struct OsLogCalls {
    int32_t (*write)(int32_t file, const char* bytes, std::size_t count);
    int32_t (*commit)(int32_t file);
    int32_t (*commitName)(const char* path);
};
void OsLogReplace(const OsLogCalls* calls);

// The system's own calls behind OsLogWrite, OsLogCommit and OsLogCommitName.
int32_t OsSystemLogWrite(int32_t file, const char* bytes, std::size_t count);
int32_t OsSystemLogCommit(int32_t file);
int32_t OsSystemLogCommitName(const char* path);

// The standard-error handle, for what must not wait for a user to read it.
OsHandle OsErrorOutput();

// --- An installed program's log place -------------------------------------
// Where an installed program keeps its logs, so that it never writes under
// the prefix it was installed to. POSIX: the superuser's in /var/log, every
// other user's in the state folder of the XDG base directory rules; Windows
// keeps a log beside its program, and has none of this.
#ifdef _WIN32
inline constexpr bool kOsHasLogPlace = false;
#else
inline constexpr bool kOsHasLogPlace = true;
#endif

int32_t OsIsSuperuser();                      // POSIX: the effective user is root; Windows: 0
const char* OsEnvironment(const char* name);  // the variable's value, or null when it is not set
int32_t OsPathExists(const char* path);       // 1 when an entry is there (links followed)

// Makes one folder with mode (POSIX permission bits, less the umask; Windows
// ignores it). 0 when it was made or a folder is there already, else the
// system's error number.
int32_t OsMakeFolder(const char* path, uint32_t mode);

// --- Clock ------------------------------------------------------------------
// Local calendar time to the second (month 1 to 12, year with four digits).
struct OsClockTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

// The runtime's clock, in seconds since 1970-01-01 00:00 UTC.
int64_t OsClockNow();
// The runtime's local time of a clock reading; 0 when it cannot convert it.
int32_t OsClockLocal(int64_t seconds, OsClockTime* local);
// Waits on the clock (OsSleep, unless replaced).
void OsClockSleep(uint32_t milliseconds);

// Tests replace the three calls above to run at a fixed date and to see the
// waits; a null member keeps the system's own call, and OsClockReplace(nullptr)
// puts every one back. Not for use while other threads read the clock.
struct OsClockCalls {
    int64_t (*now)();
    int32_t (*local)(int64_t seconds, OsClockTime* local);
    void (*sleep)(uint32_t milliseconds);
};
void OsClockReplace(const OsClockCalls* calls);

// The system's own clock and local time, behind OsClockNow and OsClockLocal.
int64_t OsSystemClockNow();
int32_t OsSystemClockLocal(int64_t seconds, OsClockTime* local);

// --- Long work ----------------------------------------------------------------
// Threads that only compute, and what a line of progress needs. Threads that
// only compute: they start with every signal blocked (POSIX),
// so that a signal always reaches the main thread, whose handlers act on
// files; they make no call of this layer but the waits of their own.
struct OsThread;

// Starts run(context) on a thread of its own; null when the system refuses.
OsThread* OsThreadStart(void (*run)(void* context), void* context);
// Waits until the thread has ended, and frees it.
void OsThreadJoin(OsThread* thread);
// The processors this process may run on; at least 1.
int32_t OsProcessorCount();

// 1 when the handle is a terminal (Windows: a console) that a person reads.
int32_t OsIsTerminal(OsHandle handle);
// A clock that only runs forward, in milliseconds from some moment.
int64_t OsSteadyMilliseconds();

// gzip's OS byte for the files this system writes: 3 (Unix), 11 (NTFS).
#ifdef _WIN32
inline constexpr uint8_t kOsGzipSystem = 11;
#else
inline constexpr uint8_t kOsGzipSystem = 3;
#endif
