// What a file name must be for the Windows command interpreter to name that
// file and no other. The rules are plain text rules, so they are built and
// tested on every platform; only the Windows actions use them. Each takes the
// code page the name is written in (OsAnsiCodePage on Windows) and reads it
// a character at a time: the trail byte of a double-byte character is never
// a forbidden character, a wildcard to make or a letter to fold.
#pragma once

#include <cstdint>

#include "quarnel/os/os.h"

// 0 for a name the Windows calls cannot address exactly: empty, ending in
// '.' or a blank (the calls drop those), holding a character Windows forbids
// in names (< > : " / \ | ? * and the codes 1 to 31; a '?' is also what the
// listing shows for a character it could not convert), or a device name
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$, with or
// without an extension; the digit of COM and LPT may also be a superscript
// one, two or three, in whichever bytes the code page writes it). 1
// otherwise.
int32_t WindowsNameAddressable(const char* name, const OsCodePage& page);

// 1 when text holds a character that the command interpreter expands even
// inside double quotes ('%', and '!' where delayed expansion is on).
int32_t WindowsHoldsExpansion(const char* text, const OsCodePage& page);

// The name as it goes into a command: each '%' and '!' becomes the wildcard
// '?', which the caller confirms to match this one file only. Cut to
// capacity - 1 bytes, never inside a character. Returns 1.
int32_t WindowsCommandName(const char* name, char* buffer, int32_t capacity, const OsCodePage& page);

// Orders names so that two the file system takes for one name compare
// equal, through the code page's compareNoCase. Below 0, 0 or above 0.
int32_t WindowsNameOrder(const char* first, const char* second, const OsCodePage& page);
