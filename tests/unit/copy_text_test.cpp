// Reading COPY's text format: escapes undone, fields split at tabs, "\N" as null.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/pg/pg_copy_text.hpp"

using namespace tessiva;

namespace {

struct UnescapeCase {
    std::string raw;
    std::string expected;
};

class CopyUnescape : public ::testing::TestWithParam<UnescapeCase> {};

// Every case starts from a non-empty out, so copy_unescape has to replace what the string holds:
// with appending, the case with empty raw text would give "left over" instead of "".
TEST_P(CopyUnescape, Undoes) {
    std::string out = "left over";
    copy_unescape(GetParam().raw, out);
    EXPECT_EQ(out, GetParam().expected);
}

// An octal escape takes at most three digits, so \1018 is \101 ("A") followed by a plain 8. A \x
// with no hex digit after it loses only its backslash, and a lone backslash at the end stays. The
// explicit length 3 keeps the final NUL in the expected string.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyUnescape,
    ::testing::Values(UnescapeCase{"plain", "plain"}, UnescapeCase{"", ""},
                      UnescapeCase{R"(a\tb\nc\rd)", "a\tb\nc\rd"}, UnescapeCase{R"(\b\f\v)", "\b\f\v"},
                      UnescapeCase{R"(back\\slash)", "back\\slash"}, UnescapeCase{R"(\x41\x6a\x6A)", "Ajj"},
                      UnescapeCase{R"(\x4)", "\x04"}, UnescapeCase{R"(\x4g)", "\x04g"}, UnescapeCase{R"(\xg)", "xg"},
                      UnescapeCase{R"(\101\60\0)", std::string("A0\0", 3)}, UnescapeCase{R"(\1018)", "A8"},
                      UnescapeCase{R"(\q)", "q"}, UnescapeCase{"end\\", "end\\"}));

struct LineCase {
    std::string line;
    std::size_t fields;
    std::vector<std::optional<std::string>> expected;
};

class CopyLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CopyLine, Splits) {
    std::string scratch;
    // The loop never moves pos itself; next_copy_field has to advance it past each field and its
    // tab.
    std::size_t pos = 0;
    std::vector<std::optional<std::string>> got;
    for (std::size_t i = 0; i < GetParam().fields; ++i) {
        auto f = next_copy_field(GetParam().line, pos, scratch);
        // The field is copied into an owned string at once, since scratch goes back into the next
        // call.
        got.push_back(f ? std::optional<std::string>(std::string(*f)) : std::nullopt);
    }
    EXPECT_EQ(got, GetParam().expected);
}

// Only a field that is exactly \N is null: \\N is an escaped backslash and then N, and \N\N
// unescapes to NN. Fields asked for past the end of the line come back empty, not null.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyLine,
    ::testing::Values(LineCase{"1\tabc\t\\N", 3, {"1", "abc", std::nullopt}},
                      LineCase{"a\\tb\t\\\\N", 2, {"a\tb", "\\N"}}, LineCase{"\t", 2, {"", ""}},
                      LineCase{"only", 3, {"only", "", ""}}, LineCase{"\\N\\N", 1, {"NN"}}));

}  // namespace
