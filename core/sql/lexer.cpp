/*
 * Splits SQL text into tokens in one left-to-right pass, following the quoting and comment rules
 * of the given engine. lex_sql wraps the text and dialect in a Lexer, whose run looks at the byte
 * at the current offset, picks a branch, and asks a helper where that token ends. Each branch
 * records one token and resumes at its end, so tokens adjoin without gaps. The one state carried
 * between tokens is whether the scan is inside MySQL's executable comment. Nothing is reported as
 * an error: text left open simply runs to the end of the input.
 */
#include "core/sql/lexer.hpp"

#include "base/utf8.hpp"

namespace tessiva {

SqlCodePoint sql_code_point_at(std::string_view s, std::size_t i) {
    auto step = decode_utf8(s, i);
    return {step.code_point, step.valid ? step.length : 1};
}

// Only MySQL starts with backslash escapes on; a session whose settings differ needs its own
// SqlDialect.
SqlDialect default_dialect(DbType engine) { return SqlDialect{engine, engine == DbType::mysql}; }

// code_open and code_close count as statement tokens, because the text between them is executed.
bool is_statement_token(SqlTokenKind kind) {
    return kind != SqlTokenKind::space && kind != SqlTokenKind::line_comment && kind != SqlTokenKind::block_comment;
}

std::string_view token_kind_name(SqlTokenKind kind) {
    switch (kind) {
        case SqlTokenKind::space: return "space";
        case SqlTokenKind::line_comment: return "line_comment";
        case SqlTokenKind::block_comment: return "block_comment";
        case SqlTokenKind::code_open: return "code_open";
        case SqlTokenKind::code_close: return "code_close";
        case SqlTokenKind::word: return "word";
        case SqlTokenKind::name: return "name";
        case SqlTokenKind::string: return "string";
        case SqlTokenKind::punct: return "punct";
    }
    // Reached only for a value outside the enum; without a default case the compiler can warn when
    // a new kind is not named above.
    return "punct";
}

namespace {

bool is_ascii_word(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '$';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the word character at `i` (letters, digits, "_", "$", any non-ASCII character that
// is not white space), or 0.
std::size_t word_char_len(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return is_ascii_word(b) ? 1 : 0;
    auto c = sql_code_point_at(s, i);
    // An ill-formed byte decodes as U+FFFD, which is not white space, so it counts as a one-byte
    // word character.
    return is_unicode_space(c.cp) ? 0 : c.len;
}

struct Lexer {
    std::string_view s;
    SqlDialect d;
    std::vector<SqlToken> out;
    bool in_code = false;  // inside MySQL's "/*! ... */"

    // Reading past the end gives NUL, which equals none of the characters compared with, so
    // lookahead needs no bounds check of its own.
    char at(std::size_t i) const { return i < s.size() ? s[i] : '\0'; }

    // End of a quoted run opened at `i`: the quote doubled stands for itself; `backslash`: a
    // backslash takes the next character with it.
    std::size_t quoted_end(std::size_t i, char quote, bool backslash) const {
        // `i` must be the offset of the opening quote. For 'it''s' the doubled quote at 3 and 4 is
        // stepped over and the result is 7, one past the closing quote. A backslash as the last
        // byte pushes j beyond the text, which ends the loop and still returns the text's size.
        std::size_t j = i + 1;
        while (j < s.size()) {
            if (backslash && s[j] == '\\') {
                j += 2;
                continue;
            }
            if (s[j] == quote) {
                if (at(j + 1) == quote) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return s.size();
    }

    std::size_t line_end(std::size_t i) const {
        // The newline itself stays out of the comment and begins the next white space token.
        auto nl = s.find('\n', i);
        return nl == std::string_view::npos ? s.size() : nl;
    }

    // End of the block comment at `i`; PostgreSQL nests them, the others end at the first "*/".
    std::size_t block_end(std::size_t i) const {
        const bool nested = d.engine == DbType::postgres;
        int depth = 0;
        std::size_t j = i;
        while (j + 1 < s.size()) {
            if (s[j] == '/' && s[j + 1] == '*' && (nested || depth == 0)) {
                ++depth;
                j += 2;
            } else if (s[j] == '*' && s[j + 1] == '/') {
                j += 2;
                if (--depth == 0) return j;
            } else {
                ++j;
            }
        }
        return s.size();
    }

    // Length of a PostgreSQL dollar quote's tag at `i` ("$$", "$tag$"), or 0.
    std::size_t dollar_tag_len(std::size_t i) const {
        std::size_t j = i + 1;
        // A tag cannot begin with a digit, which keeps the parameter $1 out; it is then read as a
        // word, since "$" is a word character.
        if (is_digit(at(j))) return 0;
        while (j < s.size() && s[j] != '$') {
            std::size_t len = word_char_len(s, j);
            if (len == 0) return 0;
            j += len;
        }
        return j < s.size() ? j + 1 - i : 0;
    }

    // Length of MySQL's executable-comment opening at `i` ("/*!", "/*M!", then a version), or 0.
    std::size_t code_open_len(std::size_t i) const {
        std::size_t j = i + 2;
        if (at(j) == 'M' && at(j + 1) == '!') j += 2;
        else if (at(j) == '!') j += 1;
        else return 0;
        while (is_digit(at(j))) ++j;
        return j - i;
    }

    void push(SqlTokenKind kind, std::size_t begin, std::size_t end) { out.push_back({kind, begin, end}); }
    // One token from `i` to `end`, the scan going on at `end`.
    void emit(SqlTokenKind kind, std::size_t& i, std::size_t end) {
        push(kind, i, end);
        i = end;
    }

    void run() {
        const bool pg = d.engine == DbType::postgres;
        const bool mysql = d.engine == DbType::mysql;
        const bool sqlite = d.engine == DbType::sqlite;
        std::size_t i = 0;
        while (i < s.size()) {
            const char ch = s[i];
            const char next = at(i + 1);
            auto b = static_cast<unsigned char>(ch);
            // Other ASCII bytes cannot be white space, so they skip the decoding. Control
            // characters that are not white space go on to the branches below.
            if (b >= 0x80 || b <= ' ') {
                auto c = sql_code_point_at(s, i);
                if (is_unicode_space(c.cp)) {
                    std::size_t j = i + c.len;
                    while (j < s.size()) {
                        auto n = sql_code_point_at(s, j);
                        if (!is_unicode_space(n.cp)) break;
                        j += n.len;
                    }
                    push(SqlTokenKind::space, i, j);
                    i = j;
                    continue;
                }
            }
            // On MySQL 5--1 is arithmetic and yields two punct tokens for the dashes; elsewhere
            // the same dashes start a comment.
            if (ch == '-' && next == '-' && (!mysql || i + 2 >= s.size() || static_cast<unsigned char>(s[i + 2]) <= ' ')) {
                emit(SqlTokenKind::line_comment, i, line_end(i));
            } else if (ch == '#' && mysql) {
                emit(SqlTokenKind::line_comment, i, line_end(i));
            } else if (ch == '*' && next == '/' && in_code) {
                in_code = false;
                emit(SqlTokenKind::code_close, i, i + 2);
            } else if (ch == '/' && next == '*') {
                if (std::size_t len = mysql && !in_code ? code_open_len(i) : 0; len > 0) {
                    in_code = true;
                    emit(SqlTokenKind::code_open, i, i + len);
                } else {
                    emit(SqlTokenKind::block_comment, i, block_end(i));
                }
            } else if (ch == '\'') {
                emit(SqlTokenKind::string, i, quoted_end(i, '\'', d.backslash_escapes));
            } else if (ch == '"') {
                if (mysql) emit(SqlTokenKind::string, i, quoted_end(i, '"', d.backslash_escapes));
                else emit(SqlTokenKind::name, i, quoted_end(i, '"', false));
            } else if (ch == '`' && !pg) {
                emit(SqlTokenKind::name, i, quoted_end(i, '`', false));
            } else if (ch == '[' && sqlite) {
                // Brackets have no doubling: the first "]" ends the name.
                auto close = s.find(']', i + 1);
                emit(SqlTokenKind::name, i, close == std::string_view::npos ? s.size() : close + 1);
            } else if (std::size_t tag = ch == '$' && pg ? dollar_tag_len(i) : 0; tag > 0) {
                // The closing tag must match the opening one byte for byte, so in $fn$ a; $$ b
                // $fn$ the inner semicolon and $$ stay within one string.
                auto close = s.find(s.substr(i, tag), i + tag);
                emit(SqlTokenKind::string, i, close == std::string_view::npos ? s.size() : close + tag);
            } else if (std::size_t len = word_char_len(s, i); len > 0) {
                // A dot is not a word character, so t.id becomes word, punct, word. The "$" is
                // one, so a dollar quote is recognised only where a token starts, not within a$b$.
                std::size_t j = i + len;
                while (j < s.size() && (len = word_char_len(s, j)) > 0) j += len;
                // PostgreSQL's prefixed quotes: E'...' escapes with backslashes, U&'...' and U&"..."
                // never do.
                const bool one_letter = j == i + 1;
                // The prefix must be the whole word: ELSE'x' is a word followed by a plain string.
                // Backslashes escape here whatever the dialect's flag says, and the token includes
                // the prefix.
                if (pg && one_letter && (ch == 'E' || ch == 'e') && at(j) == '\'') {
                    emit(SqlTokenKind::string, i, quoted_end(j, '\'', true));
                } else if (pg && one_letter && (ch == 'U' || ch == 'u') && at(j) == '&' && (at(j + 1) == '\'' || at(j + 1) == '"')) {
                    const char q = at(j + 1);
                    emit(q == '\'' ? SqlTokenKind::string : SqlTokenKind::name, i, quoted_end(j + 1, q, false));
                } else {
                    push(SqlTokenKind::word, i, j);
                    i = j;
                }
            } else {
                std::size_t width = b >= 0x80 ? sql_code_point_at(s, i).len : 1;
                emit(SqlTokenKind::punct, i, i + width);
            }
        }
    }
};

}  // namespace

std::vector<SqlToken> lex_sql(std::string_view s, const SqlDialect& dialect) {
    Lexer lx{s, dialect, {}};
    lx.out.reserve(s.size() / 3 + 4);
    lx.run();
    // `out` is a member, not a local variable, so without the move the vector would be copied.
    return std::move(lx.out);
}

}  // namespace tessiva
