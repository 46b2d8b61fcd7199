// SHA-256 (FIPS 180-4), for checksums that standard tools can verify
// (sha256sum). Feed the bytes in pieces of any size; the digest is the same
// as of the whole.
//
// Use: Sha256Begin, Sha256Add as often as needed, Sha256End (after which the
// state must be begun again).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kSha256Size = 32;  // bytes of a digest
inline constexpr int32_t kSha256HexCapacity = 2 * kSha256Size + 1;

struct Sha256 {
    uint32_t state[8];
    uint64_t length;    // bytes added so far
    uint8_t block[64];  // the bytes of the block not yet complete
    int32_t blockUsed;
};

int32_t Sha256Begin(Sha256* sha);
int32_t Sha256Add(Sha256* sha, const void* bytes, std::size_t count);
int32_t Sha256End(Sha256* sha, uint8_t digest[kSha256Size]);

// The digest of count bytes, at once.
int32_t Sha256Of(const void* bytes, std::size_t count, uint8_t digest[kSha256Size]);

// The digest in lowercase hexadecimal, as sha256sum prints it, into hex
// (kSha256HexCapacity characters with the terminator).
int32_t Sha256Hex(const uint8_t digest[kSha256Size], char* hex);
