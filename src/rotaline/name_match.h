// Which files a /MATCH pattern selects. The tool matches each file's whole
// long name itself, on every platform: the system's own search would also
// match Windows' 8.3 short names ("*.htm" finding page.html).
#pragma once

#include <cstdint>

#include "quarnel/os/os.h"

// 1 when name matches pattern whole: '*' stands for any run of characters,
// none included, '?' for exactly one character, and every other character for
// itself. A character is one of the code page (a double-byte character is
// one); where names are UTF-8 (POSIX, code page 0, and code page 65001) a
// valid UTF-8 sequence is one, in name and pattern alike, and every other
// byte one of its own, whatever the locale. With ignoreCase, characters
// compare through the code page's compareNoCase (on Windows as the file
// system folds them, double-byte letters too). The pattern "*.*" matches
// every name, as on Windows, also one without a dot.
int32_t NameMatches(const char* pattern, const char* name, const OsCodePage& page, bool ignoreCase);

// 1 when pattern holds a path separator of this platform, read character by
// character (a trail byte is never a separator).
int32_t PatternHoldsSeparator(const char* pattern, const OsCodePage& page);
