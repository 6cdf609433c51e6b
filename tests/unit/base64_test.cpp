/*
 * Checks that base64 text and bytes convert both ways under one strict form, and that generated
 * UUIDs have the version 4 layout. Encoding is compared with fixed vectors and then fed back
 * through the decoder, while malformed texts must fail with an exact message and offset. The UUID
 * test reads the text position by position and looks for repeats over 200 draws.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/base64.hpp"
#include "base/uuid.hpp"

namespace tessiva {
namespace {

struct EncodeCase {
    std::string bytes;
    std::string text;
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // The last two rows are built with explicit lengths: one yields the symbols + and /, the other
    // holds zero bytes that would end a C string.
    const std::vector<EncodeCase> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        auto decoded = base64_decode(c.text);
        ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error();
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes) << c.text;
    }
}

// The input grows by one byte per round, from 0 to 299, so the three padding cases recur
// throughout. Since 37 is odd, i * 37 + 11 takes all 256 byte values within 256 steps.
TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        auto decoded = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(decoded.ok());
        ASSERT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
        bytes += static_cast<char>(i * 37 + 11);
    }
    // 32 bytes make 11 groups of three, the last one padded, and 11 * 4 is 44 characters.
    EXPECT_EQ(base64_encode(std::string(32, 'k')).size(), 44u);
}

struct BadCase {
    std::string text;
    std::string expected;
};

TEST(Base64, RejectsEverythingButTheStrictForm) {
    // A foreign symbol is reported ahead of a bad length: "Zm 9v" has five characters but fails on
    // the space, code 32. In "Zh==" the h stands for 33, binary 100001, whose low four bits belong
    // to no byte and must be zero.
    const std::vector<BadCase> cases = {
        {"Zm9v!A==", "Invalid symbol 33, offset 4."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm9-", "Invalid symbol 45, offset 3."},   // URL-safe alphabet is not ours
        {"Zm9", "Invalid input length 3."},
        {"Zm9vY", "Invalid input length 5."},
        {"Zg", "Invalid input length 2."},           // padding is required
        {"Zg=", "Invalid padding at offset 2."},
        {"Z===", "Invalid padding at offset 1."},
        {"====", "Invalid padding at offset 0."},
        {"Zg==Zg==", "Invalid padding at offset 2."},
        {"Zm=v", "Invalid padding at offset 2."},
        {"Zh==", "Invalid last symbol 104, offset 1."},   // stray bits after the last byte
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.text);
        ASSERT_FALSE(decoded.ok()) << c.text;
        EXPECT_EQ(decoded.error(), c.expected) << c.text;
    }
}

TEST(Uuid, IsVersionFourInCanonicalLowerCaseForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_uuid_v4();
        ASSERT_TRUE(id.ok());
        const std::string& s = *id;
        ASSERT_EQ(s.size(), 36u);
        for (std::size_t k = 0; k < s.size(); ++k) {
            // Hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12.
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(s[k], '-') << s;
            } else {
                EXPECT_TRUE((s[k] >= '0' && s[k] <= '9') || (s[k] >= 'a' && s[k] <= 'f')) << s;
            }
        }
        // Index 14 holds the version digit. Index 19 holds the variant, whose top bits are 10,
        // which leaves 8, 9, a or b.
        EXPECT_EQ(s[14], '4') << s;
        EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b') << s;
        seen.insert(s);
    }
    // A repeated id would collapse in the set and make it smaller than 200.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace tessiva
