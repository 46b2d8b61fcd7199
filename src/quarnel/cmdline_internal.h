// The command-line module's working parts, for the module itself, its tests
// and the test programs that start children with a command line.
#pragma once

#include <cstdint>
#include <string>

#include "cmdline.h"

// The index of the first field after the program name (field 0) that is not
// the same, whole, in both texts (or that only one of them has); 0 when
// every one is.
int32_t CmdFirstFieldApart(const char* line, const char* other);

// CmdHasSwitch under either platform's rule: posixRule as kOsSwitchBeginsField.
int32_t CmdHasSwitchWith(const char* text, const char* word, bool posixRule);

// Appends argument to line so that the field rules give it back: every quote
// doubled, and the whole enclosed in quotes when it holds a blank. 1 when the
// rules give it back unchanged, 0 when they cannot: an empty argument ("" reads
// as one quote character) or one that ends in a blank (a field loses its
// trailing blanks).
int32_t CmdQuoteArgument(std::string* line, const char* argument);
