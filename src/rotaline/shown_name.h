// How the scan's lines show a file or folder name. A name is shown as it is,
// unless it holds a control character (codes 1 to 31 and 127), which could
// print a line of its own or hide one on a terminal. Such a name is shown in
// the shell's $'...' quoting, as ls does: a user can paste it into a shell,
// and a script can undo it. The actions still reach the file by its own name.
#pragma once

#include <cstdint>

#include "winmain.h"

// Room for the longest quoted form of a folder: four characters per byte
// ("\ooo"), "$''" and the terminator.
inline constexpr int32_t kShownNameCapacity = 4 * (kFolderCapacity - 1) + 4;

struct ShownName {
    char text[kShownNameCapacity];
};

// name itself when it holds no control character, else its quoted form in
// shown (cut, terminated, where it would not fit).
const char* ShowName(const char* name, ShownName* shown);

// The quoted form of name in shown, whatever it holds: $' and ' around each
// byte as itself, except a backslash and a single quote (each after a
// backslash) and the control characters (\a \b \t \n \v \f \r, else a
// backslash and three octal digits). Cut, terminated, where it would not fit.
const char* ShellQuote(const char* name, ShownName* shown);

// The length of ShellQuote's form of name, uncut: it fits a ShownName when
// less than kShownNameCapacity.
int32_t ShellQuotedLength(const char* name);

// name in single quotes ('name') when it holds no control character and no
// single quote, else its quoted form alone ($'...'), which needs no quotes
// around it: a name as a message quotes it, and one that can always be
// pasted.
const char* QuoteName(const char* name, ShownName* shown);
