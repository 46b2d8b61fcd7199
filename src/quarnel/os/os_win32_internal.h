// What the two Windows files of the OS layer share: os_win32.cpp (the
// system's calls for the library) and os_files_win32.cpp (the file actions),
// and what the tests of the file actions reach beyond os.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "os.h"

// A runtime descriptor that came out as 0 (standard input was closed) moved
// above it, so that no file stands in for standard input; others as they are.
int OsDescriptorAboveZero(int file);

// The wide form of an ANSI text; false when it holds bytes the code page
// does not define.
bool OsWiden(const char* text, std::wstring* wide);

// The ANSI form of a wide text, each character the code page cannot hold
// exactly (with no best fit) written as kOsLostCharacter; *lost tells
// whether there was one.
std::string OsNarrow(const std::wstring& wide, bool* lost);

// The ANSI form, where the code page holds every character exactly.
bool OsNarrowExactly(const std::wstring& wide, std::string* narrow);

// The identity, length and last write of what path names, opened with no
// access (a file that another process holds is read too); extraFlags adds
// to FILE_FLAG_BACKUP_SEMANTICS, which opens folders as well.
bool OsHandleFacts(HANDLE entry, OsFileFacts* facts);
bool OsPathFacts(const wchar_t* path, OsFileFacts* facts, DWORD extraFlags);

// The runtime's error number for a Win32 error, for OsFileFailureText.
int32_t OsRuntimeError(DWORD error);

// Why what the open file says is not to be acted on, as a plan is judged:
// empty where it belongs to the user, SYSTEM or Administrators and no one
// else may write to it, delete it or change its access list or owner; else
// the reason in words ("Everyone may write to it").
std::string OsHandleDistrust(HANDLE file);

// Creates path (CREATE_NEW) for writing, with flags, and a protected access
// list that grants the user, SYSTEM and Administrators alone, as a plan has.
HANDLE OsCreatePrivateFile(const wchar_t* path, DWORD flags);

// The renames of the Windows file actions go through this call, which tests
// replace to make one fail where no race can be timed; null puts the
// system's MoveFileExW back.
using OsMoveFileCall = BOOL(WINAPI*)(LPCWSTR from, LPCWSTR to, DWORD flags);
void OsMoveFileReplace(OsMoveFileCall call);

// A copy that replaces a file is made durable through this call before the
// file it replaces goes; tests replace it to make it fail. Null puts the
// system's FlushFileBuffers back.
using OsFlushFileCall = BOOL(WINAPI*)(HANDLE file);
void OsFlushFileReplace(OsFlushFileCall call);

// Joins parts into command, whole: 1 when the command with its terminator
// fits kOsCommandCapacity, else 0 with command empty. command holds
// kOsCommandCapacity bytes.
int32_t OsComposeCommand(char* command, std::initializer_list<const char*> parts);

// The flush of the file actions: the system's FlushFileBuffers, or the call
// a test put in its place (OsFlushFileReplace).
BOOL OsFlushFile(HANDLE file);

// The wide path of name in folder, whose ANSI form the caller has shown to
// be exact.
std::wstring OsEntryPath(const OsFolder* folder, const char* name);

// --- Files written anew (os_content_win32.cpp) ---------------------------------
// A file written anew is written through this call, which tests replace to
// make it fail (a full disk); null puts the system's WriteFile back.
using OsWriteFileCall = BOOL(WINAPI*)(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED at);
void OsWriteFileReplace(OsWriteFileCall call);

// The new file at path, made where no entry has the name (CREATE_NEW), open
// for reading, writing and its removal, with the access its folder passes on;
// INVALID_HANDLE_VALUE with the system's error.
HANDLE OsCreateContentFile(const std::wstring& path);
// Removes the new file through its handle, and closes it.
void OsDiscardContentFile(HANDLE file);
// Writes content into file from source (open for reading, facts its
// information at the open), then gives it the source's times, makes it
// durable, has the content check it as read back, and gives it the source's
// times again and its attributes. Done, or why not: the system's error of
// the step that failed, or kOsFileNotWhole.
OsFileResult OsWriteContent(const OsFileContent& content, HANDLE source, const BY_HANDLE_FILE_INFORMATION& facts,
                            HANDLE file);
