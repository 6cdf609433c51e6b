/*
 * Runs the SQL lexer over a table of JSON cases, then over inline Unicode strings. Each JSON case
 * picks a dialect, and its SQL goes through both lex_sql and statement_text, whose results are
 * compared with the expected tokens and statement.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/query/paging.hpp"
#include "core/sql/lexer.hpp"

namespace tessiva {
namespace {

// The cases the page's lexer reads too: one file, so both read SQL by the same rules.
Json shared_cases() {
    std::ifstream in(TESSIVA_SQL_LEXER_CASES);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// Any name other than mysql or sqlite gets postgres rules, so a misspelled engine in the case file
// raises no error here.
DbType engine_named(const std::string& name) {
    if (name == "mysql") return DbType::mysql;
    if (name == "sqlite") return DbType::sqlite;
    return DbType::postgres;
}

SqlDialect dialect_of(const Json& c) {
    SqlDialect d = default_dialect(engine_named(c.at("engine").get<std::string>()));
    // The key is optional; without it the engine's default stands.
    if (c.contains("backslash")) d.backslash_escapes = c.at("backslash").get<bool>();
    return d;
}

TEST(SqlLexer, SharedCases) {
    auto cases = shared_cases();
    // Without a minimum count, an empty array would skip the loop and pass.
    ASSERT_GT(cases.size(), 40u);
    for (const auto& c : cases) {
        const auto sql = c.at("sql").get<std::string>();
        const auto label = c.at("engine").get<std::string>() + ": " + c.at("note").get<std::string>() + ": " + sql;
        const auto dialect = dialect_of(c);
        Json got = Json::array();
        std::size_t covered = 0;
        for (const auto& t : lex_sql(sql, dialect)) {
            // Tokens must tile the input: each begins where the last ended, with no gap or
            // overlap. Spaces count towards this but are left out of the compared list.
            EXPECT_EQ(t.begin, covered) << label;
            covered = t.end;
            if (t.kind != SqlTokenKind::space)
                got.push_back({std::string(token_kind_name(t.kind)), sql.substr(t.begin, t.end - t.begin)});
        }
        // Catches a lexer that stops early, which the check inside the loop cannot see.
        EXPECT_EQ(covered, sql.size()) << label;
        EXPECT_EQ(got, c.at("tokens")) << label;

        auto st = statement_text(sql, dialect);
        // A null statement marks input that holds nothing to run.
        if (c.at("statement").is_null()) {
            EXPECT_TRUE(st.empty) << label;
        } else {
            EXPECT_FALSE(st.empty) << label;
            EXPECT_EQ(st.text, c.at("statement").get<std::string>()) << label;
        }
    }
}

// Unicode white space separates tokens and is trimmed; other non-ASCII text is part of words.
TEST(SqlLexer, UnicodeSpaceAndWords) {
    auto d = default_dialect(DbType::postgres);
    EXPECT_EQ(statement_text("\u3000\u2003SELECT 1\u00a0\u2029", d).text, "SELECT 1");
    EXPECT_EQ(statement_text("x\xE2\x80\x83", d).text, "x");
    EXPECT_EQ(statement_text("x\xE2\x80", d).text, "x\xE2\x80");  // a truncated sequence is not space
    auto toks = lex_sql("SELECT caf\u00e9\u3000x", d);
    ASSERT_EQ(toks.size(), 5u);
    EXPECT_EQ(toks[2].kind, SqlTokenKind::word);
    // Offsets count bytes: the accented letter takes two in UTF-8, so four characters span 5.
    EXPECT_EQ(toks[2].end - toks[2].begin, 5u);
    EXPECT_EQ(toks[3].kind, SqlTokenKind::space);
}

}  // namespace
}  // namespace tessiva
