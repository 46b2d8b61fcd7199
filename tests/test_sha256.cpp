// SHA-256 against the test vectors of FIPS 180-4 (and the sha256sum of an
// empty input), whole and fed in pieces of every size.
#include <gtest/gtest.h>

#include <string>

#include "quarnel/sha256.h"

namespace {

std::string HexOf(const std::string& bytes, std::size_t piece) {
    Sha256 sha{};
    Sha256Begin(&sha);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        Sha256Add(&sha, bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    uint8_t digest[kSha256Size];
    Sha256End(&sha, digest);
    char hex[kSha256HexCapacity];
    Sha256Hex(digest, hex);
    return hex;
}

TEST(Sha256, KnownDigests) {
    struct Case {
        int line;
        std::string bytes;
        const char* hex;
    };
    const Case cases[] = {
        {__LINE__, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {__LINE__, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block's padding.
        {__LINE__, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {__LINE__, std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{1} << 20}) {
            EXPECT_EQ(HexOf(c.bytes, piece), c.hex) << "in pieces of " << piece;
        }
        uint8_t digest[kSha256Size];
        Sha256Of(c.bytes.data(), c.bytes.size(), digest);
        char hex[kSha256HexCapacity];
        Sha256Hex(digest, hex);
        EXPECT_STREQ(hex, c.hex);
    }
}

}  // namespace
