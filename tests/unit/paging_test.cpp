/*
 * Runs SQL texts through the paging functions and compares the decision and the exact text to
 * send. The decision table takes two routes to one expected value: statement_text followed by
 * should_paginate, and paged_statement straight from the raw text. Fixed-text tests then pin the
 * wrapper itself: the limit plus one, the offset as given, and where semicolons, comments and a
 * trailing ORDER BY end up. Shortening for previews and the handling of malformed UTF-8 are
 * checked alongside. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/query/paging.hpp"

namespace tessiva {
namespace {

// One row of the decision table. It stays an aggregate, so a row can be written as text and answer
// alone and an engine is named just where the SQL depends on it.
struct PaginateCase {
    std::string sql;  // as the user wrote it
    bool expected;
    DbType engine = DbType::postgres;
};

// Holds no state; it ties the row type to the suite, and GoogleTest makes a fresh instance for
// each row.
class ShouldPaginate : public ::testing::TestWithParam<PaginateCase> {};

// A row passes when both routes agree with it, so a change to the cutting or the word rules in one
// route alone shows up here.
TEST_P(ShouldPaginate, Decides) {
    const auto& c = GetParam();
    const auto d = default_dialect(c.engine);
    // should_paginate gets the text after statement_text has cut it, because its test looks at how
    // the text begins: for "  \tSELECT a,..." the blanks must be gone first. The SQL is streamed
    // into the message because PaginateCase has no printer here.
    EXPECT_EQ(should_paginate(statement_text(c.sql, d).text, d), c.expected) << c.sql;
    auto paged = paged_statement(c.sql, d, DEFAULT_QUERY_LIMIT, 0);
    // Has to be ASSERT: the next line dereferences the result, which holds no statement when the
    // call failed. Rows that are empty or just ";" must succeed too, with paginated false.
    ASSERT_TRUE(paged.ok());
    EXPECT_EQ(paged->paginated, c.expected) << c.sql;
}

// Two tests combine here: how the text begins, and which words stand in it. The beginning is a
// bare prefix, so "SELECTED" passes while a leading comment or parenthesis fails; the words are
// compared whole, so "deleted" is not DELETE. Depth matters for INTO but not for LIMIT: "(select 1
// limit 1)" inside a statement blocks paging, "(select 1 into x)" does not. Rows without an engine
// run as PostgreSQL. Generated test names carry the row's index, so a row added in the middle
// renumbers those after it.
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
        PaginateCase{"WITH x AS (SELECT 1) SELECT * FROM x WHERE note = 'DELETE'", true},  // a string is no word
        PaginateCase{"WITH x AS (SELECT 1) SELECT \"update\" FROM x", true},
        PaginateCase{"WITH x AS (SELECT 1) SELECT * FROM x -- then delete", true},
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
        // Only words count: not inside strings, quoted names or comments, wherever they stand.
        PaginateCase{"select * from t where a = 'x limit y'", true},
        PaginateCase{"select \"limit\" from t", true},
        PaginateCase{"select * from t /* limit 5 */", true},
        PaginateCase{"select * from t where note = 'for update'", true},
        PaginateCase{"select * from t -- offset 3", true},
        PaginateCase{"select * from t # limit 3", true, DbType::mysql},
        // A limit in an executable comment stays inside the wrapper and still applies there.
        PaginateCase{"select * from t /*! limit 3 */", true, DbType::mysql},
        PaginateCase{"SELECT * FROM (select 1\n) AS filtered_data ORDER BY `n` ASC /*!LIMIT 18446744073709551615*/", true,
                     DbType::mysql},
        PaginateCase{"select * from t /*! for update */", false, DbType::mysql},
        PaginateCase{"select `limit` from t", true, DbType::mysql},
        PaginateCase{"select [limit] from t", true, DbType::sqlite},
        PaginateCase{"select $$ limit 3 $$", true},
        PaginateCase{"select * from (select 1 limit 1) s", false},  // a nested LIMIT counts
        PaginateCase{"select * from t where x in (select 1)limit 3", false},
        PaginateCase{"select * from t offset(3)", false},
        PaginateCase{"select * from t for/**/update", false},
        // SELECT ... INTO outside parentheses cannot stand inside the wrapper.
        PaginateCase{"SELECT 41 + 1 INTO @x", false, DbType::mysql},
        PaginateCase{"SELECT 7 AS n INTO acc_into", false},
        PaginateCase{"SELECT * INTO TABLE sitmp1 FROM onek WHERE onek.unique1 < 2", false},
        PaginateCase{"select a into @a from t for update", false, DbType::mysql},
        PaginateCase{"select 1 into outfile '/tmp/x'", false, DbType::mysql},
        PaginateCase{"select 1 into dumpfile '/tmp/x'", false, DbType::mysql},
        PaginateCase{"select 1 /*! into @x */", false, DbType::mysql},
        PaginateCase{"with x as (select 1) select * into t2 from x", false},
        PaginateCase{"select 'into' as a", true},
        PaginateCase{"select \"into\" from t", true},
        PaginateCase{"select 1 -- into x", true},
        PaginateCase{"select a from t where b in (select c from u) and d = 'INTO'", true},
        PaginateCase{"select (select 1 into x)", true},  // inside parentheses: not the statement's INTO
        PaginateCase{"select 1\u3000limit\u00a01", false},   // Unicode blanks separate words
        PaginateCase{"\u0131\u0131", false},
        PaginateCase{"\u017Felect 1", true},  // long s upper-cases to S
        PaginateCase{"select * from t off\u017Fet 1", false}));

TEST(ShouldPaginate, FollowsTheSessionsStringRules) {
    // With backslash escapes the quote after "\\" ends the string and "limit" is a word.
    const std::string sql = "select 'a\\' limit 1 --'";
    // The SQL itself holds a single backslash: select 'a\' limit 1 --'. The PostgreSQL default
    // must leave backslash_escapes off for the first expectation to hold.
    auto standard = default_dialect(DbType::postgres);
    auto escaping = standard;
    // The copy differs from the default in this flag alone, so the differing answers below can
    // come from nothing else.
    escaping.backslash_escapes = true;
    // Here the backslash is an ordinary character: the string is 'a\', limit follows as a word,
    // and paging is refused.
    EXPECT_FALSE(should_paginate(sql, standard));
    // Here \' is a quote inside the string, which runs on to the last quote. The limit and the
    // dashes are then string content, and the statement can be wrapped.
    EXPECT_TRUE(should_paginate(sql, escaping));
}

// The expected text is the whole result, including the dots when the input was cut.
struct PreviewCase {
    std::string sql;
    std::string expected;
};

// A separate fixture is needed because a GoogleTest parameterized fixture has one parameter type.
class SqlPreview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(SqlPreview, Shortens) { EXPECT_EQ(sql_preview(GetParam().sql), GetParam().expected); }

// The bound is 100 bytes, not characters, and the dots come on top, so a result can be 103 bytes
// long. A cut never splits a character: 98 letters plus the three-byte one reach byte 101, so the
// cut falls back to 98. The dots depend on the input's length, not on where the cut lands.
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

// Overlong forms are not well-formed UTF-8, so they are neither white space nor letters.
TEST(StatementText, OverlongFormsAreNotSpaceOrLetters) {
    // Merely joining the payload bits would turn both sequences into U+0020, and trimming would
    // then eat them; they must come back byte for byte. The hex escape before SELECT ends there
    // because S is no hex digit; a letter from A to F in that place would be read as part of it.
    EXPECT_EQ(statement_text("\xC0\xA0SELECT 1\xE0\x80\xA0", default_dialect(DbType::postgres)).text,
              "\xC0\xA0SELECT 1\xE0\x80\xA0");
    EXPECT_EQ(upper_for_matching("\xE0\x83\x9F"), "\xE0\x83\x9F");  // not U+00DF
}

// Fixes the wrapper's wording and its arithmetic; the texts are compared whole, so spacing counts.
TEST(PagingWrapper, WrapsWithOneRowMore) {
    auto q = paged_statement("select * from t", default_dialect(DbType::postgres), DEFAULT_QUERY_LIMIT, 0);
    ASSERT_TRUE(q.ok());
    EXPECT_TRUE(q->paginated);
    // 101 is DEFAULT_QUERY_LIMIT plus the extra row, so changing that constant changes the
    // expected texts here and in the next test.
    EXPECT_EQ(q->text, "SELECT * FROM (select * from t) AS subquery LIMIT 101 OFFSET 0");

    // A limit of 0 still asks for one row. The outer blanks and both semicolons go, while the line
    // break inside the statement stays.
    auto t = paged_statement(" \tselect a\nfrom t ;; ", default_dialect(DbType::postgres), 0, 150);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->text, "SELECT * FROM (select a\nfrom t) AS subquery LIMIT 1 OFFSET 150");

    // Negative values are not clamped: -5 + 1 gives LIMIT -4, and the offset goes through
    // unchanged.
    auto neg = paged_statement("select 1", default_dialect(DbType::postgres), -5, -2);
    ASSERT_TRUE(neg.ok());
    EXPECT_EQ(neg->text, "SELECT * FROM (select 1) AS subquery LIMIT -4 OFFSET -2");

    // An unwrapped statement still loses its trailing semicolon, and the limit of 10 leaves no
    // trace in it.
    auto plain = paged_statement("UPDATE t SET a = 1;", default_dialect(DbType::postgres), 10, 0);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->paginated);
    EXPECT_EQ(plain->text, "UPDATE t SET a = 1");
}

// Without the line break, a closing line comment would swallow ") AS subquery" and the LIMIT. The
// added inner LIMIT appears for MySQL when the ORDER BY is the statement's own: one nested in
// parentheses gets none, nor does a statement already carrying its limit in an executable comment.
TEST(PagingWrapper, TrailingSemicolonsGoAndCommentsStayInside) {
    struct Case {
        const char* sql;
        DbType engine;
        const char* sent;
    };
    for (const Case& c : {
             // A line comment last: the parenthesis goes on a line of its own.
             Case{"select * from t -- note", DbType::postgres, "SELECT * FROM (select * from t -- note\n) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t; -- note", DbType::sqlite, "SELECT * FROM (select * from t -- note\n) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t; # note", DbType::mysql, "SELECT * FROM (select * from t # note\n) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t;\n-- a\n/* b */", DbType::mysql, "SELECT * FROM (select * from t\n-- a\n/* b */) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t /* b */ ;", DbType::postgres, "SELECT * FROM (select * from t /* b */) AS subquery LIMIT 101 OFFSET 0"},
             // "#" is no comment on PostgreSQL: the text stays, and the line break guards the parenthesis.
             Case{"select * from t # note", DbType::postgres, "SELECT * FROM (select * from t # note\n) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select a -- x\nfrom t", DbType::postgres, "SELECT * FROM (select a -- x\nfrom t) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select 1 - -1", DbType::mysql, "SELECT * FROM (select 1 - -1) AS subquery LIMIT 101 OFFSET 0"},
             // MariaDB keeps a derived table's order only under a LIMIT: an ordered statement gets the largest.
             Case{"select * from t order by a desc", DbType::mysql,
                  "SELECT * FROM (select * from t order by a desc LIMIT 18446744073709551615) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t order by a # note", DbType::mysql,
                  "SELECT * FROM (select * from t order by a # note\n LIMIT 18446744073709551615) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t order by a /*!LIMIT 18446744073709551615*/", DbType::mysql,
                  "SELECT * FROM (select * from t order by a /*!LIMIT 18446744073709551615*/) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from (select a from t order by a) x", DbType::mysql,
                  "SELECT * FROM (select * from (select a from t order by a) x) AS subquery LIMIT 101 OFFSET 0"},
             Case{"select * from t order by a", DbType::postgres, "SELECT * FROM (select * from t order by a) AS subquery LIMIT 101 OFFSET 0"},
         }) {
        // The dialect has to come from the row, since the same characters read differently: "#"
        // starts a comment for MySQL but not for PostgreSQL.
        auto q = paged_statement(c.sql, default_dialect(c.engine), DEFAULT_QUERY_LIMIT, 0);
        ASSERT_TRUE(q.ok()) << c.sql;
        EXPECT_EQ(q->text, c.sent) << c.sql;
    }
}

// Having nothing to run is a success flagged by empty, not an error. Comments go too in this case,
// although they are kept around a real statement.
TEST(PagingWrapper, NothingToRunIsEmpty) {
    // The MySQL dialect is needed for the last text, where "# c" must count as a comment.
    for (const char* sql : {";", " ; ;", "-- c", "/* and this is the end of the file */", "# c\n;"}) {
        auto q = paged_statement(sql, default_dialect(DbType::mysql), DEFAULT_QUERY_LIMIT, 0);
        ASSERT_TRUE(q.ok()) << sql;
        EXPECT_TRUE(q->empty) << sql;
        EXPECT_FALSE(q->paginated) << sql;
        EXPECT_EQ(q->text, "") << sql;
    }
}

// The wrapper asks for limit + 1, which a 64-bit signed integer cannot hold for its own maximum,
// so the call must report an error instead of overflowing.
TEST(PagingWrapper, RefusesALimitThatCannotGrowByOne) {
    auto q = paged_statement("select 1", default_dialect(DbType::postgres), std::numeric_limits<std::int64_t>::max(), 0);
    ASSERT_FALSE(q.ok());
    // Just a fragment is compared, so the rest of the message can be reworded freely.
    EXPECT_NE(q.error().find("too large"), std::string::npos);
    // Unwrapped statements never compute limit + 1.
    EXPECT_TRUE(paged_statement("show x", default_dialect(DbType::postgres), std::numeric_limits<std::int64_t>::max(), 0).ok());
    // The largest limit that still works: one below the maximum, which grows to exactly
    // 9223372036854775807.
    auto big = paged_statement("select 1", default_dialect(DbType::postgres), std::numeric_limits<std::int64_t>::max() - 1, 0);
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->text, "SELECT * FROM (select 1) AS subquery LIMIT 9223372036854775807 OFFSET 0");
}

}  // namespace
}  // namespace tessiva
