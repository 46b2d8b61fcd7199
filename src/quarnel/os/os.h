// The platform seam of Quarnel.
//
// Everything the library and the tool ask of the operating system goes
// through the calls below; nothing above this header includes a platform
// header. There are two implementations: os_win32.cpp and os_files_win32.cpp
// (the real Win32 calls, the file actions) and os_posix.cpp and
// os_files_posix.cpp (their POSIX equivalents). Each call states its contract
// here; the implementations add nothing to it.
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
uint32_t OsThreadId();  // the calling thread's identifier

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
// signal is ignored).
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
    kOsFileHeldOpen,      // another process has the file open, so a move to another file system keeps it
    kOsFileFailed,        // the system refused or failed: detail is its reason, for OsFileFailureText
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
    int32_t keptInTarget = 0;
};

// The system's own text for the detail of a kOsFileFailed result.
const char* OsFileFailureText(int32_t detail);

// A folder opened for the actions of one scan.
struct OsFolder;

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
// capability nor /proc to name one, under a temporary name in the target
// folder, which SIGINT, SIGTERM, SIGHUP and SIGPIPE remove before they end
// the process as they would have.
//
// An entry to be removed (a delete, or the source of a move to another file
// system) is first taken out of reach: renamed, never replacing, to a private
// name in its folder (the caller's prefix, the process id, '-', a serial and
// ".away"), so that a writer that opens it by name makes a new file instead.
// Under that name it is checked and then removed; if it is not the entry the
// action expects, it is put back under its name, or, where another entry has
// taken that name meanwhile, under NAME.rotaline-PID (keptAs). SIGINT,
// SIGTERM, SIGHUP and SIGPIPE wait while an entry is under its private name,
// so they never leave it there. Where the folder refuses the private rename, the
// entry is checked and removed by its own name.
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

// The entry's kind as a dry run judges it, as the actions would: kOsFileNotListed
// for a folder under the name; kOsFileNotRegular for a fifo, socket or
// device, and with followLink for a link to anything but a regular file;
// kOsFileFailed when its status cannot be read; else kOsFileDone.
OsFileResult OsEntryKind(const OsFolder* folder, const char* name, int32_t followLink);
#endif

struct OsFileAction {
    OsFolder* source;
    const char* name;  // the entry in source, as listed; the same name in target
    OsFileId listed;   // its identity at the listing
    OsFolder* target;  // move and copy
    // The caller's prefix for a temporary name in target, where a copy needs
    // one (the prefix, the process id, '-', a serial and ".tmp"), and for the
    // private name of an entry taken out of reach in source (".away"); on
    // Windows, of the run's private folders.
    const char* temporaryPrefix;
    // Windows: the name as a command gives it, each character that the
    // interpreter would expand even in quotes made a wildcard
    // (WindowsCommandName); POSIX: unused.
    const char* commandName = nullptr;
};

// Moves the entry into target under its name and never replaces an entry
// there. POSIX: an atomic no-replace rename, or where the file system has none a
// hard link, or an exclusive reservation of the name; then checks that what
// it moved is the listed entry, and moves anything else back. Across file
// systems, a taken name is refused before anything is copied; then the file
// is copied with its attributes (below; a link as a link), made durable,
// named (never over an entry that took the name meanwhile), the name made
// durable, and the source taken out of reach and removed only if it is
// still the same unchanged file: identity, size, last-write and change time
// as at the copy's open, checked again under its private name, and no other
// process holding it open (a write lease, which the system refuses while
// any other descriptor is open: kOsFileHeldOpen; where it has no leases,
// this is not checked). Otherwise the copy is taken back (kOsFileChanged).
// A fifo, socket or device is renamed, never copied.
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
// system file.
OsFileResult OsCopyFile(const OsFileAction* action);

// Removes the entry itself, once it is out of reach and found to be the
// listed one.
OsFileResult OsDeleteFile(const OsFileAction* action);

// Makes everything copied into folder durable, in one call for the whole
// file system (syncfs): the copies of a run are synced together at its end.
// Nothing to do when nothing was copied into it. Windows: nothing to do.
OsFileResult OsFolderSync(OsFolder* folder);

// What a run puts right of what a stopped run left (on Windows OsFolderRecover): each
// file found in the stopped run's private folders, and where it is now.
enum OsRecoveredAs : int32_t {
    kOsRecoveredPutBack,   // back under its own name in the folder it was taken from
    kOsRecoveredFinished,  // a move that had left the source is finished: the file is named in the target
    kOsRecoveredKeptAs,    // its name was taken: it is kept under NAME.rotaline-PID beside it
    kOsRecoveredRemoved,   // a copy not yet named (its source is still in place), or a twin of a file put back
    kOsRecoveredLeft,      // it could not be put right: it stays in the private folder, at path
};
struct OsRecovered {
    int32_t as;        // an OsRecoveredAs
    const char* path;  // the file's path now (kOsRecoveredRemoved: where it was)
};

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

// Puts right, before folder is listed, the private folders that runs which
// were stopped left in it (those named with prefix, which no live run holds),
// and for a move the private folder of the same run in its other folder:
// a file taken out of the source goes back under its name, where a twin of
// it in the target is removed; a moved file that has left the source is
// named in the target; a copy not yet named is removed, and a target file
// moved aside goes back. A name taken meanwhile keeps the file as
// NAME.rotaline-PID beside it. Nothing is lost: what cannot be put right
// stays where it is. Calls found(context, what) for each file; with change 0
// (a dry run) only says what it would do. Returns the number of files.
int32_t OsFolderRecover(OsFolder* folder, const char* prefix, int32_t change,
                        void (*found)(void* context, const OsRecovered* what), void* context);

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
// written under a temporary name, made durable, then renamed over its own name.
// Each call reports the system's error number (Windows' errors as their
// runtime error numbers), for OsFileFailureText; 0 when it succeeded.
struct OsDataFile;

// Opens an existing file for reading. Null with result set when it cannot be
// opened, or (kOsFileNotRegular) is no regular file: a folder, a fifo or a
// device is never read.
OsDataFile* OsDataOpen(const char* path, OsFileResult* result);

// Creates path for writing, exclusively: never an entry that is there, never
// through a link. Null with the error number in error.
OsDataFile* OsDataCreate(const char* path, int32_t* error);

// Reads up to capacity bytes: how many, 0 at the end, or -1 with the error
// number in error.
int32_t OsDataRead(OsDataFile* file, char* buffer, int32_t capacity, int32_t* error);

// Writes all of bytes.
int32_t OsDataWrite(OsDataFile* file, const char* bytes, std::size_t count);

// The identity of the open file. Returns 1, or 0 when it cannot be read.
int32_t OsDataId(OsDataFile* file, OsFileId* id);

// Makes a file made by OsDataCreate durable, closes it and renames it over
// finalPath, replacing whatever file is there (Windows: MoveFileExA with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; POSIX: the rename, then
// the folder synced). The file is closed whatever the result; on failure the
// temporary is left for the caller to remove.
int32_t OsDataPublish(OsDataFile* file, const char* temporaryPath, const char* finalPath);

void OsDataClose(OsDataFile* file);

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
