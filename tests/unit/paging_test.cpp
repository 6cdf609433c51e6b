/*
 * Checks how a statement is made ready for paging. Raw text passes first through statement_text,
 * which trims it and cuts trailing semicolons and comments by the engine's own rules, then through
 * upper_for_matching, and should_paginate decides on that folded copy. paged_statement gives back
 * either the trimmed text or that text wrapped in an outer SELECT with LIMIT and OFFSET.
 * sql_preview stands apart and shortens text without splitting a UTF-8 character. The
 * parameterised suites hold their cases in tables, so a new rule usually needs just a new row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/query/paging.hpp"

namespace tessiva {
namespace {

struct PaginateCase {
    std::string sql;  // as the user wrote it; the test upper-cases it like the routines do
    bool expected;
};

class ShouldPaginate : public ::testing::TestWithParam<PaginateCase> {};

// The verdict covers the whole chain, and the order of the calls matters: should_paginate looks
// for upper-case words, so its input has to be trimmed and folded first. For "  \tSELECT a,\n b
// FROM t ;; " it receives "SELECT A,\n B FROM T". The engine is fixed to PostgreSQL, so comments
// are read by that engine's rules here.
TEST_P(ShouldPaginate, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(should_paginate(upper_for_matching(statement_text(c.sql, DbType::postgres))), c.expected) << c.sql;
}

// The decision rests on words, not on parsing. Text has to begin with SELECT or WITH, so SELECTED
// passes, while a leading comment or parenthesis does not. LIMIT and OFFSET count when blanks
// stand on both sides, even inside a string or a subquery, so ")limit 3" and "offset(3)" go
// unseen. After WITH, a data-changing word such as DELETE refuses the wrapping, but the column
// name "deleted" does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShouldPaginate,
    ::testing::Values(
        PaginateCase{"select * from t", true},
        PaginateCase{"  \tSELECT a,\n b FROM t ;; ", true},
        PaginateCase{"SELECT * FROM t LIMIT 5", false},
        PaginateCase{"select * from t order by a offset 3", false},
        PaginateCase{"SELECT * FROM t FOR UPDATE", false},
        PaginateCase{"SELECT * FROM t FOR\n\tSHARE", false},
        PaginateCase{"select * from t for key share", false},
        PaginateCase{"select * from t for no key update", false},
        PaginateCase{"select * from t fetch first 3 rows only", false},
        PaginateCase{"explain select 1", false},
        PaginateCase{"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", false},
        PaginateCase{"with x as (insert into t values (1) returning *) select * from x", false},
        PaginateCase{"WITH x AS (SELECT 1) SELECT * FROM x", true},
        PaginateCase{"WITH x AS (SELECT 1) UPDATE t SET a = 1", false},
        PaginateCase{"with x as ( update t set a = 1 returning *) select * from x", false},
        PaginateCase{"WITH x AS (SELECT deleted FROM t) SELECT * FROM x", true},
        PaginateCase{"WITH x AS (SELECT 1) SELECT * FROM x WHERE note = '(DROP'", true},
        PaginateCase{"SHOW search_path", false},
        PaginateCase{"VALUES (1), (2)", false},
        PaginateCase{"(SELECT 1)", false},
        PaginateCase{"UPDATE t SET a = 1", false},
        PaginateCase{"INSERT INTO t VALUES (1)", false},
        PaginateCase{"SEL", false},
        PaginateCase{"", false},
        PaginateCase{"   ", false},
        PaginateCase{";", false},
        PaginateCase{"-- note\nSELECT 1", false},
        PaginateCase{"/* note */ SELECT 1", false},
        PaginateCase{"SELECTED", true},     // a plain prefix test
        PaginateCase{"WITHOUT_X", true},    // begins with WITH, no data-changing word
        PaginateCase{"SELECT", true},
        PaginateCase{"select * from t where a = 'x limit y'", false},  // LIMIT between blanks counts
        PaginateCase{"select * from (select 1 limit 1) s", false},  // blank-separated LIMIT anywhere
        PaginateCase{"select * from t where x in (select 1)limit 3", true},
        PaginateCase{"select * from t offset(3)", true},
        PaginateCase{"select 1\u3000limit\u00a01", false},   // Unicode blanks separate words
        PaginateCase{"\u0131\u0131", false},
        PaginateCase{"\u017Felect 1", true},  // long s upper-cases to S
        PaginateCase{"select * from t off\u017Fet 1", false}));

// Calls should_paginate directly, so the literals have to be trimmed and in upper case already.
TEST(ShouldPaginate, InnerLimitAfterParenthesisStillCountsWhenBlankSeparated) {
    // "(select 1 limit 1)": " LIMIT " appears between blanks, so the statement is not wrapped.
    EXPECT_FALSE(should_paginate("SELECT * FROM (SELECT 1 LIMIT 1) S"));
    // This LIMIT touches the parenthesis on its left and the end of the text on its right, so no
    // blank-separated word is found and the answer flips.
    EXPECT_TRUE(should_paginate("SELECT * FROM (SELECT 1)LIMIT"));
}

struct PreviewCase {
    std::string sql;
    std::string expected;
};

class SqlPreview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(SqlPreview, Shortens) { EXPECT_EQ(sql_preview(GetParam().sql), GetParam().expected); }

// The limit is 100 bytes, not characters, and the three dots come on top, so a result can reach
// 103 bytes. When the cut would fall inside a character, the whole character goes: 98 letters, a
// three-byte euro sign and "b" make 102 bytes, the sign fills bytes 99 to 101, and so 98 bytes are
// kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlPreview,
    ::testing::Values(PreviewCase{"SELECT 1", "SELECT 1"}, PreviewCase{"", ""},
                      PreviewCase{std::string(100, 'a'), std::string(100, 'a')},
                      PreviewCase{std::string(101, 'a'), std::string(100, 'a') + "..."},
                      // bytes 100 and 101 form one two-byte character: 99 bytes are kept
                      PreviewCase{std::string(99, 'a') + "\u00e9", std::string(99, 'a') + "..."},
                      // a three-byte character straddling the limit
                      PreviewCase{std::string(98, 'a') + "\u20ac" + "b", std::string(98, 'a') + "..."},
                      // a character ending exactly at byte 100 is kept
                      PreviewCase{std::string(98, 'a') + "\u00e9" + "b", std::string(98, 'a') + "\u00e9..."}));

struct StatementCase {
    std::string sql;
    std::string expected;
    // Stands last with a default so that a row of two strings means PostgreSQL; rows that depend
    // on another engine's rules name it.
    DbType engine = DbType::postgres;
};

class StatementText : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementText, TrimsAndCutsTrailingSemicolonsAndComments) {
    EXPECT_EQ(statement_text(GetParam().sql, GetParam().engine), GetParam().expected) << GetParam().sql;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatementText,
    ::testing::Values(StatementCase{"SELECT 1;;", "SELECT 1"}, StatementCase{"  \tSELECT\n1 ; ; ", "SELECT\n1"},
                      StatementCase{"SELECT 1 ;", "SELECT 1"}, StatementCase{";", ""},
                      StatementCase{"\u3000\u2003SELECT 1\u00a0\u2029", "SELECT 1"},
                      StatementCase{"\xC3\xA9", "\xC3\xA9"},  // non-space multibyte kept
                      StatementCase{"x\xE2\x80\x83", "x"},    // EM SPACE at the end
                      StatementCase{"x\xE2\x80", "x\xE2\x80"},  // a truncated sequence is not space
                      // Trailing comments go with the semicolons, read by each engine's rules.
                      StatementCase{"SELECT 1; -- note", "SELECT 1"},
                      StatementCase{"SELECT 1 -- note\n-- more\n", "SELECT 1", DbType::sqlite},
                      StatementCase{"SELECT 1; /* a /* nested */ comment */", "SELECT 1"},
                      StatementCase{"SELECT 1; # note", "SELECT 1", DbType::mysql},
                      StatementCase{"SELECT 5 # 3", "SELECT 5 # 3"},  // an operator on PostgreSQL
                      StatementCase{"SELECT 5--3", "SELECT 5--3", DbType::mysql},  // MySQL: 5 - (-3)
                      StatementCase{"SELECT 1 /*!LIMIT 5*/; -- x", "SELECT 1 /*!LIMIT 5*/", DbType::mysql},
                      StatementCase{"SELECT 1 /*!LIMIT 5*/", "SELECT 1"},
                      // Quotes are read whole: what looks like a comment inside them stays.
                      StatementCase{"SELECT ';--'", "SELECT ';--'"},
                      StatementCase{"SELECT 'a\\'; -- b'", "SELECT 'a\\'; -- b'", DbType::mysql},
                      StatementCase{"SELECT E'a\\'; -- b'", "SELECT E'a\\'; -- b'"},
                      StatementCase{"SELECT 'a\\'; -- b'", "SELECT 'a\\'"},
                      StatementCase{"SELECT \"a;--\" FROM t; -- c", "SELECT \"a;--\" FROM t"},
                      StatementCase{"SELECT `a;--` FROM t # c", "SELECT `a;--` FROM t", DbType::mysql},
                      StatementCase{"SELECT [a;--] FROM t -- c", "SELECT [a;--] FROM t", DbType::sqlite},
                      StatementCase{"SELECT $q$ $$ ;-- $q$; -- c", "SELECT $q$ $$ ;-- $q$"},
                      StatementCase{"SELECT a$b$c FROM t; --", "SELECT a$b$c FROM t"},
                      StatementCase{"-- only a comment", ""}));

// Overlong forms are not well-formed UTF-8, so they are neither white space nor letters.
TEST(StatementText, OverlongFormsAreNotSpaceOrLetters) {
    // Both C0 A0 and E0 80 A0 would give U+0020 in a decoder that accepts overlong forms, and
    // would then be trimmed as blanks. The text has to come back byte for byte.
    EXPECT_EQ(statement_text("\xC0\xA0SELECT 1\xE0\x80\xA0", DbType::postgres), "\xC0\xA0SELECT 1\xE0\x80\xA0");
    EXPECT_EQ(upper_for_matching("\xE0\x83\x9F"), "\xE0\x83\x9F");  // not U+00DF
}

// A result that fills all limit + 1 rows shows that a further page exists, without a separate
// count.
TEST(PagingWrapper, WrapsWithOneRowMore) {
    auto q = paged_statement("select * from t", DbType::postgres, DEFAULT_QUERY_LIMIT, 0);
    ASSERT_TRUE(q.ok());
    EXPECT_TRUE(q->paginated);
    EXPECT_EQ(q->text, "SELECT * FROM (select * from t) AS subquery LIMIT 101 OFFSET 0");

    // A limit of 0 still asks for one row. The wrapped text keeps the user's letter case and inner
    // line break, because the upper-case copy serves matching only.
    auto t = paged_statement(" \tselect a\nfrom t ;; ", DbType::postgres, 0, 150);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->text, "SELECT * FROM (select a\nfrom t) AS subquery LIMIT 1 OFFSET 150");

    // Negative numbers are not clamped: -5 + 1 gives LIMIT -4, and the offset goes through
    // unchanged.
    auto neg = paged_statement("select 1", DbType::postgres, -5, -2);
    ASSERT_TRUE(neg.ok());
    EXPECT_EQ(neg->text, "SELECT * FROM (select 1) AS subquery LIMIT -4 OFFSET -2");

    // A statement that is not wrapped still loses its trailing semicolon, and the limit and offset
    // leave no trace in it.
    auto plain = paged_statement("UPDATE t SET a = 1;", DbType::postgres, 10, 0);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->paginated);
    EXPECT_EQ(plain->text, "UPDATE t SET a = 1");
}

// A line comment left at the end of the inner text would swallow the closing parenthesis and the
// LIMIT after it, so trailing comments have to be cut before wrapping.
TEST(PagingWrapper, TrailingCommentsAndSemicolonsStayOutsideTheParentheses) {
    struct Case {
        const char* sql;
        DbType engine;
        const char* sent;
    };
    // A comment in the middle of a statement stays, since its own line break ends it: "select a --
    // x\nfrom t" is wrapped unchanged. "1 - -1" holds two separate minus signs and no comment, so
    // it gains no line break either.
    for (const Case& c : {
             Case{"select * from t -- note", DbType::postgres, "SELECT * FROM (select * from t) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t; -- note", DbType::sqlite, "SELECT * FROM (select * from t) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t; # note", DbType::mysql, "SELECT * FROM (select * from t) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t;\n-- a\n/* b */", DbType::mysql, "SELECT * FROM (select * from t) AS subquery LIMIT 101 OFFSET 0"},
             // "#" is no comment on PostgreSQL: the text stays, and the line break guards the parenthesis.
             Case{"select * from t # note", DbType::postgres, "SELECT * FROM (select * from t # note\n) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select a -- x\nfrom t", DbType::postgres, "SELECT * FROM (select a -- x\nfrom t) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select 1 - -1", DbType::mysql, "SELECT * FROM (select 1 - -1) AS subquery LIMIT 101 OFFSET 0"},
         }) {
        auto q = paged_statement(c.sql, c.engine, DEFAULT_QUERY_LIMIT, 0);
        ASSERT_TRUE(q.ok()) << c.sql;
        EXPECT_EQ(q->text, c.sent) << c.sql;
    }
}

TEST(PagingWrapper, RefusesALimitThatCannotGrowByOne) {
    // The wrapper needs limit + 1, which would overflow a signed 64-bit number here, so the call
    // has to fail instead of sending a wrapped-around limit.
    auto q = paged_statement("select 1", DbType::postgres, std::numeric_limits<std::int64_t>::max(), 0);
    ASSERT_FALSE(q.ok());
    EXPECT_NE(q.error().find("too large"), std::string::npos);
    // Unwrapped statements never compute limit + 1.
    EXPECT_TRUE(paged_statement("show x", DbType::postgres, std::numeric_limits<std::int64_t>::max(), 0).ok());
    // The largest limit that still works: 9223372036854775806 + 1 is exactly the 64-bit maximum.
    auto big = paged_statement("select 1", DbType::postgres, std::numeric_limits<std::int64_t>::max() - 1, 0);
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->text, "SELECT * FROM (select 1) AS subquery LIMIT 9223372036854775807 OFFSET 0");
}

}  // namespace
}  // namespace tessiva
