// Strict UTF-8 decoding and the operations built on it, over a table of byte sequences.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace tessiva {
namespace {

constexpr std::size_t NPOS = std::string_view::npos;
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The fault offset points at the start of the bad sequence, even when a later byte breaks it.
struct Utf8Case {
    const char* what;
    std::string bytes;
    std::size_t fault;  // first ill-formed offset, or NPOS
    std::string lossy;
};

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

// Holds three functions to one table, so validity, fault offset and replacement cannot drift
// apart.
TEST_P(Utf8Table, ValidatesFindsTheFaultAndReplaces) {
    const auto& c = GetParam();
    EXPECT_EQ(utf8_fault_offset(c.bytes), c.fault) << c.what;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.fault == NPOS) << c.what;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.what;
}

// One replacement covers the longest prefix that could still have become a valid sequence. E2 82
// cut short yields a single R, while E0 80 AF yields three: after E0 the next byte must be at
// least A0, so 80 cannot continue it and each byte stands alone. A byte that breaks a sequence is
// not swallowed, so "(x" survives.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Table,
    ::testing::Values(
        Utf8Case{"empty", "", NPOS, ""},
        Utf8Case{"ascii longer than one word", "0123456789abcdefXYZ", NPOS, "0123456789abcdefXYZ"},
        Utf8Case{"two bytes", "\xC3\xA9", NPOS, "\xC3\xA9"},
        Utf8Case{"three bytes", "\xE2\x82\xAC", NPOS, "\xE2\x82\xAC"},
        Utf8Case{"four bytes", "\xF0\x9F\x98\x80", NPOS, "\xF0\x9F\x98\x80"},
        Utf8Case{"last code point", "\xF4\x8F\xBF\xBF", NPOS, "\xF4\x8F\xBF\xBF"},
        Utf8Case{"just below the surrogates", "\xED\x9F\xBF", NPOS, "\xED\x9F\xBF"},
        Utf8Case{"after ascii words", "01234567\xC3\xA9z", NPOS, "01234567\xC3\xA9z"},
        Utf8Case{"overlong two bytes", "\xC0\xAF", 0, R + R},
        Utf8Case{"overlong C1", "a\xC1\xBF", 1, "a" + R + R},
        Utf8Case{"overlong three bytes", "\xE0\x80\xAF", 0, R + R + R},
        Utf8Case{"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, R + R + R + R},
        Utf8Case{"surrogate", "ab\xED\xA0\x80", 2, "ab" + R + R + R},
        Utf8Case{"past U+10FFFF", "\xF4\x90\x80\x80", 0, R + R + R + R},
        Utf8Case{"lead F5", "\xF5\x80\x80\x80", 0, R + R + R + R},
        Utf8Case{"lead FF", "ok\xFF", 2, "ok" + R},
        Utf8Case{"lone continuation", "a\x80z", 1, "a" + R + "z"},
        Utf8Case{"truncated three bytes", "\xE2\x82", 0, R},
        Utf8Case{"truncated four bytes", "x\xF0\x9F\x98", 1, "x" + R},
        Utf8Case{"broken by ascii", "\xE2\x82(x", 0, R + "(x"},
        Utf8Case{"fault after a valid sequence", "\xC3\xA9\xC3", 2, "\xC3\xA9" + R}));

// length is the number of bytes used up. It is at least 1 in every row, invalid ones included, so
// a loop adding it moves forward.
struct StepCase {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
};

class Utf8Decode : public ::testing::TestWithParam<StepCase> {};

TEST_P(Utf8Decode, DecodesOneStep) {
    const auto& c = GetParam();
    auto step = decode_utf8(c.bytes, 0);
    EXPECT_EQ(step.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(step.length, c.length) << c.bytes;
    EXPECT_EQ(step.valid, c.valid) << c.bytes;
}

// C2 A0 decodes as (2 << 6) | 0x20 = 0xA0. In the row broken at the fourth byte, length 3 leaves
// the 'A' for the next step. Its literal is split because a hex escape would otherwise take in the
// A as another digit.
INSTANTIATE_TEST_SUITE_P(
    Steps, Utf8Decode,
    ::testing::Values(StepCase{"A", U'A', 1, true}, StepCase{"\xC2\xA0", 0xA0, 2, true},
                      StepCase{"\xE3\x80\x80", 0x3000, 3, true}, StepCase{"\xF0\x9F\x98\x80", 0x1F600, 4, true},
                      StepCase{"\xC0\xA0", 0xFFFD, 1, false},          // overlong space
                      StepCase{"\xE0\x80\xA0", 0xFFFD, 1, false},      // overlong space
                      StepCase{"\xED\xB0\x80", 0xFFFD, 1, false},      // surrogate
                      StepCase{"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
                      StepCase{"\xE2\x80", 0xFFFD, 2, false},          // truncated
                      StepCase{"\xF0\x9F\x98" "A", 0xFFFD, 3, false},  // broken at the fourth byte
                      StepCase{"\xE0 h", 0xFFFD, 1, false}));          // no continuation byte

TEST(Utf8Boundary, NeverSplitsASequence) {
    const std::string s = "ab\xE2\x82\xAC" "c";
    // The three-byte character fills offsets 2 to 4, so 3 and 4 move back to 2. Offset 6 is the
    // end of the string, and 7, past the end, comes back unchanged rather than clamped.
    const std::size_t expected[] = {0, 1, 2, 2, 2, 5, 6, 7};
    for (std::size_t pos = 0; pos < std::size(expected); ++pos) EXPECT_EQ(utf8_boundary_before(s, pos), expected[pos]) << pos;
}

TEST(Utf8Space, WhiteSpaceProperty) {
    // 0x2000 and 0x200A are the two ends of a run of space characters.
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                       0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_unicode_space(c)) << static_cast<unsigned>(c);
    // Zero-width U+200B and U+FEFF lack the property. U+FFFD must be refused as well, so that an
    // overlong space, which decodes to it, does not count as a space.
    for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x200B, 0xFEFF, 0xFFFD})
        EXPECT_FALSE(is_unicode_space(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace tessiva
