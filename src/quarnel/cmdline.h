// Reading a raw command line: switch words, and fields separated by blanks
// with double quotes grouping text that holds blanks.
#pragma once

#include <cstdint>

// 1 when word occurs in text as a switch: after '-' or '/' (never at the very
// start of the text) and followed by a space or the end of the text. Letters
// compare without regard to case.
int32_t CmdHasSwitch(const char* text, const char* word);
