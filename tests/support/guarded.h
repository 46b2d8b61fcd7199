// Buffers filled with a guard character before a bounded call, to show what
// the call stored and that nothing lies past its capacity.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

inline constexpr char kGuardCharacter = '#';

template <std::size_t Size>
void FillWithGuards(char (&buffer)[Size]) {
    std::memset(buffer, kGuardCharacter, Size);
}

// Expects the text stored, and the guard right after the capacity; with
// stored null, nothing written at all (no room for a terminator).
inline void ExpectStoredWithin(const char* buffer, int32_t capacity, const char* stored) {
    if (stored == nullptr) {
        EXPECT_EQ(buffer[0], kGuardCharacter) << "nothing written without room for a terminator";
        return;
    }
    EXPECT_STREQ(buffer, stored);
    EXPECT_EQ(buffer[capacity], kGuardCharacter) << "nothing written past the capacity";
}
