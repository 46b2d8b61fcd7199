// Path normalisation under any platform's rules, so that both platforms'
// rules are tested (and fuzzed) on every platform.
#pragma once

#include <cstdint>

#include "strings.h"

// The path rules of one platform: foreign (when not '\0') becomes the
// separator, which is never '\0'; driveRoots adds the drive and share roots.
struct PathSyntax {
    char separator;
    char foreign;
    bool driveRoots;
};

inline constexpr PathSyntax kWindowsPathSyntax = {'\\', '/', true};
inline constexpr PathSyntax kPosixPathSyntax = {'/', '\0', false};

// PathNormalize under any platform's rules, with the characters of page.
int32_t PathNormalizeWith(char* path, int32_t mode, const PathSyntax& syntax, const OsCodePage& page);
