// Reading a raw command line: switch words, and fields separated by blanks
// with double quotes grouping text that holds blanks.
//
// Field 0 is the program name. A blank is a character with a code from 1 to
// 32, the code taken as unsigned: bytes 128 to 255 are ordinary field
// characters, because paths in UTF-8 or a code page hold them. A quote opens
// a quoted part, also in the middle of a field, and the quote that closes it
// ends the field. Two quotes in a row stand for one quote character and never
// open or close. A field loses its trailing blanks and a closing quote, never
// its first character. CmdQuoteArgument (cmdline_internal.h) writes
// arguments by these rules.
//
// Use CmdFieldCount for the number of fields and CmdFieldGet to read one; a
// missing pointer is a fatal stop ("Pointer is NULL\n").
#pragma once

#include <cstdint>

// 1 when word occurs in text as a switch: after '-' or '/' (never at the very
// start of the text) and followed by a space or the end of the text. Letters
// compare without regard to case. On POSIX (kOsSwitchBeginsField) only '-'
// marks a switch, and it must begin its field: stand at the start of the
// text, after a blank, or after a quote that opens the field, so neither
// "/var/log/debug" nor "/debug" (a folder at the root) switches anything.
int32_t CmdHasSwitch(const char* text, const char* word);

// 1 when a field read from a command line is exactly a switch mark and word
// ("-debug"; on Windows "/debug" too), letters without regard to case.
int32_t CmdIsSwitchField(const char* field, const char* word);

// Finds field index of text: stores its first and last character (inclusive;
// last lies before first when the field is empty) and, when count is not
// null, the number of fields seen, which is at most index + 2 because the
// scan stops at the start of the next field. 1 when the field exists, else 0
// with an empty stretch at the end of the text. first and last are always
// written; an empty text gives first = text + 1 and last = text, since no
// position lies before the text.
int32_t CmdFieldLocate(const char* text, int32_t index, int32_t* count, const char** first, const char** last);

// Copies the stretch first..last (inclusive) into buffer with each doubled
// quote made one, cut to capacity - 1 source characters, and terminates it.
// A capacity below 1 writes nothing. Returns 1.
int32_t CmdFieldCopy(const char* first, const char* last, char* buffer, int32_t capacity);

// Stores the number of fields of text, at most 10001 (counting stops once
// field 10000 is reached). Even an empty text has one, empty, field; returns 1.
int32_t CmdFieldCount(const char* text, int32_t* count);

// Copies field index of text into buffer and returns 1; 0 with an empty
// buffer when there is no such field.
int32_t CmdFieldGet(const char* text, int32_t index, char* buffer, int32_t capacity);

// The index of the first field after the program name (field 0) of line, the
// raw command line as the system gives it, that is not, whole, what was typed
// there (OsTypedCommandLine): on Windows a field in which the system
// best-fitted a character (a Greek omega read as 'O'), or wrote '?' for one it
// has no look-alike of; 0 when every field is as typed.
int32_t CmdFirstFieldNotTyped(const char* line);

// --- A raw command line from an argument vector --------------------------------

// Where the system hands the program an argument vector instead of a raw
// command line (POSIX), joins the vector into one, program name first and one
// blank between the quoted arguments, and hands it down to the OS layer, which
// gives it as OsCommandLine from then on. Where the system has a line of its
// own (Windows) nothing is done. Returns 1.
int32_t CmdUseArguments(int argc, const char* const* argv);

// The 1-based index of the first argument that the raw command line cannot
// carry unchanged, 0 when every argument arrives as given.
int32_t CmdArgumentLoss();
