#pragma once
// Paging of user SQL: trimming, the decision whether a statement may be wrapped in an outer
// SELECT with LIMIT/OFFSET, the wrapper itself, and the short form of SQL in log lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/sql/lexer.hpp"

namespace tessiva {

inline constexpr std::int64_t DEFAULT_QUERY_LIMIT = 100;
inline constexpr std::size_t LOG_SQL_PREVIEW_BYTES = 100;

// `s` without leading and trailing Unicode white space (UTF-8 text; invalid bytes are not space).
std::string_view trim_unicode(std::string_view s);
// The statement as it is sent: `s` trimmed of Unicode white space, without the semicolons that
// follow its last token (a semicolon followed only by white space and comments is trailing),
// comments kept: "SELECT 1; -- note" gives "SELECT 1 -- note". `empty`: nothing but white space,
// comments and semicolons, so there is nothing to run.
struct StatementText {
    std::string text;
    bool empty = false;
};
StatementText statement_text(std::string_view s, const SqlDialect& dialect);
// Upper-case copy of `s` that decides exactly like the full Unicode upper-case mapping wherever
// the result is compared with ASCII keywords (ASCII letters plus the few code points whose
// upper case contains ASCII letters, such as U+0131 and U+FB01); other code points stay as they are.
std::string upper_for_matching(std::string_view s);
// Whether `statement` may be wrapped in the paging SELECT: it begins with SELECT or WITH (a
// WITH without a data-changing statement), and has no LIMIT, OFFSET, FETCH or row lock anywhere
// (a limit inside MySQL's executable comment excepted) and no INTO outside parentheses; only words
// outside strings, quoted names and ordinary comments count, and a comment first is not wrapped.
bool should_paginate(std::string_view statement, const SqlDialect& dialect);
// `sql` itself when at most 100 bytes, else its longest prefix of whole characters within 100
// bytes followed by "...".
std::string sql_preview(std::string_view sql);
// "\n" when the last line of `s` may end in a line comment ("--" or "#"), else "": what a wrapper
// puts before its closing parenthesis so that the comment cannot swallow it.
std::string_view wrapper_close_break(std::string_view s);
// "SELECT * FROM (" + s + ") AS subquery LIMIT " + (limit + 1) + " OFFSET " + offset; fails when
// limit + 1 does not fit in a signed 64-bit integer. A line break goes before ")" when `s` may end in
// a line comment.
Result<std::string> paging_wrapper(std::string_view s, std::int64_t limit, std::int64_t offset);

// The statement a paged run sends: `text` (wrapped or not) and whether it was wrapped.
struct PagedStatement {
    std::string text;
    bool paginated = false;
    bool empty = false;  // nothing to run (see StatementText); `text` is then empty
};
// Applies trimming (statement_text), the paging decision and the wrapper to the user's SQL.
Result<PagedStatement> paged_statement(std::string_view sql, const SqlDialect& dialect, std::int64_t limit,
                                       std::int64_t offset);

}  // namespace tessiva
