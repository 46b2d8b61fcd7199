// The command-line module's working parts, for the module itself, its tests
// and the test programs that start children with a command line.
#pragma once

#include <cstdint>
#include <string>

#include "cmdline.h"

// CmdHasSwitch under either platform's rule: posixRule as kOsSwitchBeginsField.
int32_t CmdHasSwitchWith(const char* text, const char* word, bool posixRule);

// Appends argument to line so that the field rules give it back: every quote
// doubled, and the whole enclosed in quotes when it holds a blank. 1 when the
// rules give it back unchanged, 0 when they cannot: an empty argument ("" reads
// as one quote character) or one that ends in a blank (a field loses its
// trailing blanks).
int32_t CmdQuoteArgument(std::string* line, const char* argument);
