#include "sha256.h"

#include <algorithm>
#include <cstring>

#include "check.h"

namespace {

const char kModule[] = "quarnel";

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

uint32_t RotateRight(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

uint32_t BigEndian(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

void Compress(uint32_t state[8], const uint8_t block[64]) {
    uint32_t schedule[64];
    for (int i = 0; i < 16; ++i) schedule[i] = BigEndian(block + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 =
            RotateRight(schedule[i - 15], 7) ^ RotateRight(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
        const uint32_t s1 =
            RotateRight(schedule[i - 2], 17) ^ RotateRight(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
        schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) + ((e & f) ^ (~e & g)) +
                            kRoundConstants[i] + schedule[i];
        const uint32_t t2 =
            (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const uint32_t worked[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) state[i] += worked[i];
}

}  // namespace

int32_t Sha256Begin(Sha256* sha) {
    CheckPointer(sha, kModule);
    *sha = Sha256{};
    std::memcpy(sha->state, kInitialState, sizeof kInitialState);
    return 1;
}

int32_t Sha256Add(Sha256* sha, const void* bytes, std::size_t count) {
    CheckPointer(sha, kModule);
    if (count == 0) return 1;
    CheckPointer(bytes, kModule);
    const auto* next = static_cast<const uint8_t*>(bytes);
    sha->length += count;
    while (count > 0) {
        const auto taken = std::min<std::size_t>(count, static_cast<std::size_t>(64 - sha->blockUsed));
        std::memcpy(sha->block + sha->blockUsed, next, taken);
        sha->blockUsed += static_cast<int32_t>(taken);
        next += taken;
        count -= taken;
        if (sha->blockUsed == 64) {
            Compress(sha->state, sha->block);
            sha->blockUsed = 0;
        }
    }
    return 1;
}

// The padding: a 1 bit, zeros, and the length in bits as 64 bits, big-endian.
int32_t Sha256End(Sha256* sha, uint8_t digest[kSha256Size]) {
    CheckPointer(sha, kModule);
    CheckPointer(digest, kModule);
    const uint64_t bits = sha->length * 8;
    const uint8_t one = 0x80;
    Sha256Add(sha, &one, 1);
    const uint8_t zero = 0;
    while (sha->blockUsed != 56) Sha256Add(sha, &zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Sha256Add(sha, length, sizeof length);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(sha->state[i] >> (24 - 8 * j));
    }
    return 1;
}

int32_t Sha256Of(const void* bytes, std::size_t count, uint8_t digest[kSha256Size]) {
    Sha256 sha{};
    Sha256Begin(&sha);
    Sha256Add(&sha, bytes, count);
    return Sha256End(&sha, digest);
}

int32_t Sha256Hex(const uint8_t digest[kSha256Size], char* hex) {
    CheckPointer(digest, kModule);
    CheckPointer(hex, kModule);
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < kSha256Size; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    hex[2 * kSha256Size] = '\0';
    return 1;
}
