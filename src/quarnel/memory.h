// Tracked memory: the library's front end to the runtime heap.
//
// Every block carries a four-byte guard before and after the caller's bytes,
// comes zero-filled, is counted (blocks and bytes in use, with peaks) against
// a byte limit, and is checked and scrubbed when it comes back. Every call
// names its caller's source location; a failure is a fatal stop at that
// location. MemShutdown reports memory that was never released.
//
// A request of `size` bytes takes a block of R = (size + 11) & ~3 bytes:
//
//   A          A+4                                A+R-4       A+R
//   +----------+----------------------------------+-----------+
//   | head (4) | caller's area, R - 8 bytes        | tail (4)  |
//   +----------+----------------------------------+-----------+
//              ^ handed out, zero-filled: the first size bytes are the
//                caller's, the 0 to 3 after them are spare
//
// Both guards hold byte i = ((A >> i) ^ 0xCC) & 0xFF for i = 0..3. The spare
// bytes are never compared. Counts are of R; the address bounds are the
// lowest A and highest A + R ever handed out, and only widen.
//
// On a 64-bit build the heap is asked for 4 bytes more and A starts 4 bytes
// into what it gives, so that the caller's area is aligned for 8-byte pointers
// (4 bytes into a heap block is enough for the library's records only where
// pointers are 4 bytes wide). The extra bytes are not counted.
#pragma once

#include <cstdint>

inline constexpr int32_t kMemNoLimit = 0x7FFFFFFF;

// Starts (or restarts) the counts and sets the byte limit. Returns 1.
int32_t MemStartup(int32_t limit);

// Reports peak use and memory not released; changes nothing. Returns 1.
int32_t MemShutdown();

// A zero-filled area of at least size bytes; never null (failures stop).
void* MemAlloc(int32_t size, const char* file, int32_t line);

// Releases a block with the size it was asked for; checks and scrubs it.
// Returns null, for the caller to store back.
void* MemFree(void* pointer, int32_t size, const char* file, int32_t line);
