#include <gtest/gtest.h>

#include "core/connections/connect_db.hpp"

namespace tessiva {
namespace {

struct EscapeCase {
    std::string input;
    std::string expected;
};

class EscapeConnString : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeConnString, QuotesOnlyWhenNeeded) { EXPECT_EQ(escape_conn_string_value(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeConnString,
    ::testing::Values(EscapeCase{"", "''"}, EscapeCase{"db-1", "db-1"}, EscapeCase{"my db", "'my db'"},
                      EscapeCase{"a\\b", "'a\\\\b'"}, EscapeCase{"it's", "'it\\'s'"},
                      EscapeCase{"\\'", "'\\\\\\''"},  // backslash + quote → three backslashes + quote
                      EscapeCase{"a\tb", "'a\tb'"}, EscapeCase{"a\nb", "'a\nb'"}, EscapeCase{"a\rb", "'a\rb'"},
                      EscapeCase{"a\vb", "'a\vb'"}, EscapeCase{"a\fb", "'a\fb'"},
                      EscapeCase{"a\xC2\xA0" "b", "'a\xC2\xA0" "b'"},        // U+00A0
                      EscapeCase{"a\xE3\x80\x80" "b", "'a\xE3\x80\x80" "b'"},  // U+3000
                      EscapeCase{"a\xC2\x85" "b", "'a\xC2\x85" "b'"},        // U+0085
                      EscapeCase{"a\xE1\x9A\x80" "b", "'a\xE1\x9A\x80" "b'"},  // U+1680
                      EscapeCase{"a\xE2\x80\x8A" "b", "'a\xE2\x80\x8A" "b'"},  // U+200A
                      EscapeCase{"a\xE2\x80\xA8" "b", "'a\xE2\x80\xA8" "b'"},  // U+2028
                      EscapeCase{"a\xE2\x80\xAF" "b", "'a\xE2\x80\xAF" "b'"},  // U+202F
                      EscapeCase{"a\xE2\x81\x9F" "b", "'a\xE2\x81\x9F" "b'"},  // U+205F
                      EscapeCase{"a\x01" "b", "a\x01" "b"},                    // other control: unchanged
                      EscapeCase{"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},    // U+200B is not white space
                      EscapeCase{"p@ss=w0rd", "p@ss=w0rd"}, EscapeCase{"caf\xC3\xA9", "caf\xC3\xA9"},
                      EscapeCase{"   ", "'   '"}));

// A lead byte without its continuation bytes must not hide the white space or quote after it:
// unquoted, "a\xE0 host=evil" would read as a second keyword.
TEST(EscapeConnString, IllFormedLeadDoesNotHideWhatFollows) {
    EXPECT_EQ(escape_conn_string_value("a\xE0 host=evil"), "'a\xE0 host=evil'");
    EXPECT_EQ(escape_conn_string_value("a\xC3'b"), "'a\xC3\\'b'");
    EXPECT_EQ(escape_conn_string_value("a\xF0\\xy"), "'a\xF0\\\\xy'");
}

TEST(PgConnString, LayoutAndEscaping) {
    ConnectionConfig c;
    c.host = "localhost";
    c.port = 5432;
    c.database = "my db";
    c.user = "u";
    c.password = "it's";
    EXPECT_EQ(build_pg_conn_string(c),
              "host=localhost port=5432 dbname='my db' user=u password='it\\'s' connect_timeout=10");
    c.host = "";
    c.password = "";
    EXPECT_EQ(build_pg_conn_string(c), "host='' port=5432 dbname='my db' user=u password='' connect_timeout=10");
}

}  // namespace
}  // namespace tessiva
