// How a failure text names a JSON value, in the words of each reader.
#include <gtest/gtest.h>

#include "base/json.hpp"

namespace tessiva {
namespace {

// One JSON text and the two descriptions expected for it, one for each set of words.
struct DescribeCase {
    const char* json;
    const char* argument;  // COMMAND_ARG_WORDS
    const char* settings;  // SETTINGS_WORDS
};

class DescribeJson : public ::testing::TestWithParam<DescribeCase> {};

// The same parsed value goes through describe_json twice, so a difference between the results can
// come only from the word set.
TEST_P(DescribeJson, NamesTheValue) {
    const auto& c = GetParam();
    auto v = Json::parse(c.json);
    EXPECT_EQ(describe_json(v, COMMAND_ARG_WORDS), c.argument) << c.json;
    EXPECT_EQ(describe_json(v, SETTINGS_WORDS), c.settings) << c.json;
}

// The word sets differ only for floating-point numbers, arrays and objects. Scalars show their
// value, strings as JSON with quotes escaped, while arrays and objects are named without their
// content.
INSTANTIATE_TEST_SUITE_P(
    Values, DescribeJson,
    ::testing::Values(DescribeCase{"null", "null", "null"},
                      DescribeCase{"true", "boolean `true`", "boolean `true`"},
                      DescribeCase{"false", "boolean `false`", "boolean `false`"},
                      DescribeCase{"-5", "integer `-5`", "integer `-5`"},
                      DescribeCase{"18446744073709551615", "integer `18446744073709551615`",
                                   "integer `18446744073709551615`"},
                      DescribeCase{"1.5", "floating point `1.5`", "floating-point number `1.5`"},
                      DescribeCase{R"("a\"b")", R"(string "a\"b")", R"(string "a\"b")"},
                      DescribeCase{"[1]", "sequence", "array"}, DescribeCase{"{}", "map", "object"}));

}  // namespace
}  // namespace tessiva
