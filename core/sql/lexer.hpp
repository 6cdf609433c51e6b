#pragma once
// The one reader of statement text: splits SQL into tokens by the engine's own rules (strings,
// quoted names, dollar quotes, comments that nest or run code), so that decisions about a
// statement never see a word that sits inside a string or a comment.
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/connections/model.hpp"

namespace tessiva {

enum class SqlTokenKind {
    space,          // white space (Unicode white space)
    line_comment,   // "--" (MySQL: before white space or a control character) or MySQL's "#", to the line's end
    block_comment,  // "/* ... */"; PostgreSQL nests them
    code_open,      // MySQL's "/*!", "/*!50100" or "/*M!": the text up to code_close is statement text
    code_close,     // the "*/" that ends code_open's comment
    word,           // keyword, name, number or parameter
    name,           // quoted name: "..." (not on MySQL), `...`, [...] (SQLite), U&"..." (PostgreSQL)
    string,         // '...', E'...', U&'...', $tag$...$tag$, MySQL's "..."
    punct,          // any other single character, ";", "(" and ")" among them
};

// What decides how one session reads text beyond the engine itself.
struct SqlDialect {
    DbType engine = DbType::postgres;
    // A backslash escapes the next character in plain strings: MySQL unless sql_mode has
    // NO_BACKSLASH_ESCAPES, PostgreSQL when standard_conforming_strings is off.
    bool backslash_escapes = false;
};

// The engine's reading with its settings as a fresh session has them.
SqlDialect default_dialect(DbType engine);

struct SqlToken {
    SqlTokenKind kind;
    std::size_t begin;  // byte offsets into the lexed text
    std::size_t end;
};

// One code point of statement text and its length in bytes; an ill-formed byte stands alone as
// U+FFFD (never white space), so that odd input cannot shift a scan.
struct SqlCodePoint {
    char32_t cp;
    std::size_t len;
};
SqlCodePoint sql_code_point_at(std::string_view s, std::size_t i);  // requires i < s.size()

// Every token of `s` in order, covering it whole; an unterminated string or comment runs to the end.
std::vector<SqlToken> lex_sql(std::string_view s, const SqlDialect& dialect);

// Whether the token is part of the statement (not white space or an ordinary comment).
bool is_statement_token(SqlTokenKind kind);

// The kind's name as the shared case files spell it ("word", "line_comment", ...).
std::string_view token_kind_name(SqlTokenKind kind);

}  // namespace tessiva
