// Identifier quoting, table qualification and SQL literals per engine.
#include <gtest/gtest.h>

#include "core/sql/sql_text.hpp"

using namespace tessiva;

namespace {

constexpr auto PG = DbType::postgres;
constexpr auto MY = DbType::mysql;
constexpr auto SL = DbType::sqlite;

// An empty schema asks for the bare table name.
struct QualCase {
    DbType db;
    const char* schema;
    const char* table;
    const char* expected;  // nullptr = "Identifier cannot be empty"
};

class Qualified : public ::testing::TestWithParam<QualCase> {};

TEST_P(Qualified, Builds) {
    const auto& c = GetParam();
    auto r = qualified_table(c.db, c.schema, c.table);
    // The null check has to come first, since comparing a string with a null const char* is
    // undefined.
    if (!c.expected) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Identifier cannot be empty");
    } else {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected);
    }
}

// The schema is left out when it is the engine's default, "public" for Postgres and "main" for
// SQLite. The match is case-sensitive, so "Public" stays, and MySQL keeps "public" as an ordinary
// name. A dot inside a name does not split it, and an empty table fails even with a schema.
INSTANTIATE_TEST_SUITE_P(
    Cases, Qualified,
    ::testing::Values(QualCase{PG, "", "t", "\"t\""}, QualCase{MY, "", "t", "`t`"}, QualCase{SL, "", "t", "\"t\""},
                      QualCase{PG, "public", "t", "\"t\""}, QualCase{PG, "Public", "t", "\"Public\".\"t\""},
                      QualCase{MY, "public", "t", "`public`.`t`"}, QualCase{SL, "main", "t", "\"t\""},
                      QualCase{SL, "Main", "t", "\"Main\".\"t\""}, QualCase{PG, "s", "a.b", "\"s\".\"a.b\""},
                      QualCase{MY, "d`b", "t`x", "`d``b`.`t``x`"}, QualCase{PG, "s", "t\"x", "\"s\".\"t\"\"x\""},
                      QualCase{MY, "db", "t\"x", "`db`.`t\"x`"}, QualCase{SL, "", "", nullptr},
                      QualCase{PG, "s", "", nullptr}, QualCase{MY, "", "", nullptr}));

TEST(QuoteIdentifier, EmptyFails) {
    for (auto db : {PG, MY, SL}) EXPECT_EQ(quote_identifier(db, "").error(), "Identifier cannot be empty");
    EXPECT_EQ(*quote_identifier(PG, "naïve col"), "\"naïve col\"");
    // Only the engine's own quote character is doubled; a backslash or backtick passes through a
    // double-quoted name unchanged.
    EXPECT_EQ(*quote_identifier(SL, "a\\b`"), "\"a\\b`\"");
}

// The schema readers quote names they did not check for emptiness: quote_name quotes "" too.
TEST(QuoteName, QuotesEveryName) {
    EXPECT_EQ(quote_name(PG, ""), "\"\"");
    EXPECT_EQ(quote_name(MY, ""), "``");
    // Each embedded quote is doubled separately, so two become four.
    EXPECT_EQ(quote_name(SL, "a\"\"b"), "\"a\"\"\"\"b\"");
    EXPECT_EQ(quote_name(MY, "a`b\""), "`a``b\"`");
}

// The json field is parsed first, so R"("a\\b")" stands for the three characters a, backslash, b.
struct LitCase {
    DbType db;
    const char* json;
    const char* expected;
};

class Literal : public ::testing::TestWithParam<LitCase> {};

TEST_P(Literal, Writes) { EXPECT_EQ(json_to_sql_value(GetParam().db, Json::parse(GetParam().json)), GetParam().expected); }

// MySQL doubles the backslash because its string literals treat it as an escape by default; the
// other two keep it single. Integers at both 64-bit limits must keep every digit, which a trip
// through double would lose. Objects and arrays become compact JSON text with sorted keys, and
// quotes are doubled in that text. The string "null" stays quoted, unlike JSON null.
INSTANTIATE_TEST_SUITE_P(
    Cases, Literal,
    ::testing::Values(LitCase{PG, "null", "NULL"}, LitCase{MY, "true", "true"}, LitCase{SL, "false", "false"},
                      LitCase{PG, "42", "42"}, LitCase{PG, "-7", "-7"}, LitCase{PG, "1.5", "1.5"},
                      LitCase{MY, "18446744073709551615", "18446744073709551615"},
                      LitCase{SL, "-9223372036854775808", "-9223372036854775808"},
                      LitCase{PG, "\"O'Brien\"", "'O''Brien'"}, LitCase{MY, "\"O'Brien\"", "'O''Brien'"},
                      LitCase{PG, R"("a\\b")", R"('a\b')"}, LitCase{SL, R"("a\\b")", R"('a\b')"},
                      LitCase{MY, R"("a\\b")", R"('a\\b')"}, LitCase{PG, "\"\"", "''"},
                      LitCase{PG, "\"null\"", "'null'"}, LitCase{PG, R"({"b":1,"a":"x"})", R"('{"a":"x","b":1}')"},
                      LitCase{MY, R"([1,"it's"])", R"('[1,"it''s"]')"}, LitCase{PG, R"("naïve")", "'naïve'"}));

}  // namespace
