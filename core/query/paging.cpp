#include "core/query/paging.hpp"

#include <array>
#include <cctype>
#include <limits>
#include <vector>

#include "base/utf8.hpp"

namespace tessiva {

namespace {

// One decoded code point and its length in bytes; an ill-formed byte decodes as U+FFFD alone
// (never white space), so that odd input cannot shift the scan.
struct Decoded {
    char32_t cp;
    std::size_t len;
};

Decoded decode_at(std::string_view s, std::size_t i) {
    auto step = decode_utf8(s, i);
    return {step.code_point, step.valid ? step.length : 1};
}

// Length of the white-space code point ending at `end` (exclusive), or 0.
std::size_t space_len_before(std::string_view s, std::size_t end) {
    // A code point is at most 4 bytes: try each possible start.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        std::size_t start = end - len;
        auto b = static_cast<unsigned char>(s[start]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: go further back
        auto d = decode_at(s, start);
        if (d.len != len) return 0;
        return is_unicode_space(d.cp) ? len : 0;
    }
    return 0;
}

// Non-ASCII code points whose full upper-case mapping contains ASCII letters.
struct SpecialUpper {
    char32_t cp;
    const char* upper;  // UTF-8
};
constexpr std::array<SpecialUpper, 17> SPECIAL_UPPER{{
    {0x00DF, "SS"},           {0x0131, "I"},           {0x0149, "\xCA\xBC" "N"},
    {0x017F, "S"},            {0x01F0, "J\xCC\x8C"},   {0x1E96, "H\xCC\xB1"},
    {0x1E97, "T\xCC\x88"},    {0x1E98, "W\xCC\x8A"},   {0x1E99, "Y\xCC\x8A"},
    {0x1E9A, "A\xCA\xBE"},    {0xFB00, "FF"},          {0xFB01, "FI"},
    {0xFB02, "FL"},           {0xFB03, "FFI"},         {0xFB04, "FFL"},
    {0xFB05, "ST"},           {0xFB06, "ST"},
}};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Whether `n` holds `lead` immediately followed by `word` (which ends in its blank).
bool contains_word_after(std::string_view n, char lead, std::string_view word) {
    for (auto pos = n.find(word); pos != std::string_view::npos; pos = n.find(word, pos + 1))
        if (pos > 0 && n[pos - 1] == lead) return true;
    return false;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto d = decode_at(s, begin);
        if (!is_unicode_space(d.cp)) break;
        begin += d.len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t len = space_len_before(s, end);
        if (len == 0) break;
        end -= len;
    }
    return s.substr(begin, end - begin);
}

namespace {

bool is_word_byte(unsigned char b) { return std::isalnum(b) || b == '_' || b == '$' || b >= 0x80; }

// Index just past a quoted run opened at `i`; `backslash`: a backslash escapes the next byte.
std::size_t quoted_end(std::string_view s, std::size_t i, char quote, bool backslash) {
    std::size_t j = i + 1;
    while (j < s.size()) {
        if (backslash && s[j] == '\\') {
            j += 2;
            continue;
        }
        if (s[j] == quote) {
            if (j + 1 < s.size() && s[j + 1] == quote) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return s.size();
}

// Index just past the line comment at `i` (its line break included), or the end.
std::size_t line_end(std::string_view s, std::size_t i) {
    auto nl = s.find('\n', i);
    return nl == std::string_view::npos ? s.size() : nl + 1;
}

// Index just past the block comment at `i`; PostgreSQL nests them.
std::size_t block_end(std::string_view s, std::size_t i, bool nested) {
    int depth = 0;
    std::size_t j = i;
    while (j + 1 < s.size()) {
        if (s[j] == '/' && s[j + 1] == '*') {
            depth = nested ? depth + 1 : 1;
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

// The tag of a PostgreSQL dollar quote starting at `i` ("$$", "$tag$"), or empty.
std::string_view dollar_tag(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    if (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])))) return {};
    while (j < s.size() && s[j] != '$' && is_word_byte(static_cast<unsigned char>(s[j]))) ++j;
    if (j < s.size() && s[j] == '$') return s.substr(i, j + 1 - i);
    return {};
}

// End of the last token of `s` that is not white space, a comment or a semicolon.
std::size_t significant_end(std::string_view s, DbType engine) {
    const bool mysql = engine == DbType::mysql;
    const std::size_t n = s.size();
    std::size_t last = 0;
    std::size_t i = 0;
    while (i < n) {
        const char ch = s[i];
        const char next = i + 1 < n ? s[i + 1] : '\0';
        auto d = decode_at(s, i);
        if (is_unicode_space(d.cp)) {
            i += d.len;
            continue;
        }
        if (ch == ';') {
            ++i;
            continue;
        }
        // MySQL reads "--" as a comment only before white space or a control character.
        if (ch == '-' && next == '-' && (!mysql || i + 2 >= n || static_cast<unsigned char>(s[i + 2]) <= 32)) {
            i = line_end(s, i);
            continue;
        }
        if (ch == '#' && mysql) {
            i = line_end(s, i);
            continue;
        }
        if (ch == '/' && next == '*') {
            bool executable = mysql && i + 2 < n && (s[i + 2] == '!' || (s[i + 2] == 'M' && i + 3 < n && s[i + 3] == '!'));
            std::size_t end = block_end(s, i, engine == DbType::postgres);
            if (executable) last = end;
            i = end;
            continue;
        }
        std::size_t end = i + d.len;
        if (ch == '\'' || ch == '"') {
            end = quoted_end(s, i, ch, mysql);
        } else if (ch == '`' && engine != DbType::postgres) {
            end = quoted_end(s, i, '`', false);
        } else if (ch == '[' && engine == DbType::sqlite) {
            auto close = s.find(']', i + 1);
            end = close == std::string_view::npos ? n : close + 1;
        } else if (ch == '$' && engine == DbType::postgres && !dollar_tag(s, i).empty()) {
            auto tag = dollar_tag(s, i);
            auto close = s.find(tag, i + tag.size());
            end = close == std::string_view::npos ? n : close + tag.size();
        } else if (is_word_byte(static_cast<unsigned char>(ch))) {
            end = i + 1;
            while (end < n && is_word_byte(static_cast<unsigned char>(s[end]))) {
                auto w = decode_at(s, end);
                if (is_unicode_space(w.cp)) break;
                end += w.len;
            }
            // E'...' on PostgreSQL: a string in which backslashes escape.
            if (engine == DbType::postgres && end == i + 1 && (ch == 'E' || ch == 'e') && end < n && s[end] == '\'')
                end = quoted_end(s, end, '\'', true);
        }
        last = end;
        i = end;
    }
    return last;
}

}  // namespace

std::string_view statement_text(std::string_view s, DbType engine) {
    s = trim_unicode(s);
    return s.substr(0, significant_end(s, engine));
}

std::string upper_for_matching(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += (b >= 'a' && b <= 'z') ? static_cast<char>(b - 'a' + 'A') : static_cast<char>(b);
            ++i;
            continue;
        }
        auto d = decode_at(s, i);
        const char* special = nullptr;
        for (const auto& sp : SPECIAL_UPPER)
            if (sp.cp == d.cp && d.len > 1) special = sp.upper;
        if (special) out += special;
        else out.append(s.substr(i, d.len));
        i += d.len;
    }
    return out;
}

bool should_paginate(std::string_view u) {
    // n: the words of u joined by one blank, with one blank in front and behind.
    std::string n = " ";
    n.reserve(u.size() + 2);
    bool in_word = false;
    for (std::size_t i = 0; i < u.size();) {
        auto d = decode_at(u, i);
        if (is_unicode_space(d.cp)) {
            in_word = false;
        } else {
            if (!in_word && n.size() > 1) n += ' ';
            in_word = true;
            n.append(u.substr(i, d.len));
        }
        i += d.len;
    }
    n += ' ';
    std::string_view h = std::string_view(n).substr(1);

    if (starts_with(h, "EXPLAIN")) return false;
    if (h.size() < 4) return false;
    if (starts_with(h, "SHOW")) return false;
    if (!(h.size() >= 6 && starts_with(h, "SELECT"))) {
        if (!starts_with(h, "WITH")) return false;
        // A data-changing statement inside WITH must stay at the top level (the server refuses it
        // inside a subquery), and it usually stands right after the parenthesis: "AS (DELETE ...".
        for (std::string_view w : {"INSERT ", "UPDATE ", "DELETE ", "CREATE ", "ALTER ", "DROP "})
            if (contains_word_after(n, ' ', w) || contains_word_after(n, '(', w)) return false;
    }
    for (std::string_view w : {" LIMIT ", " OFFSET ", " FETCH ", " FOR UPDATE ", " FOR SHARE ", " FOR KEY SHARE ",
                               " FOR NO KEY UPDATE "})
        if (n.find(w) != std::string::npos) return false;
    return true;
}

std::string sql_preview(std::string_view sql) {
    if (sql.size() <= LOG_SQL_PREVIEW_BYTES) return std::string(sql);
    std::size_t cut = utf8_boundary_before(sql, LOG_SQL_PREVIEW_BYTES);
    std::string out(sql.substr(0, cut));
    out += "...";
    return out;
}

std::string_view wrapper_close_break(std::string_view s) {
    // The last line is where a line comment could still be open; "--" and MySQL's "#" start one.
    std::string_view last = s.substr(s.find_last_of('\n') == std::string_view::npos ? 0 : s.find_last_of('\n') + 1);
    return last.find("--") != std::string_view::npos || last.find('#') != std::string_view::npos ? "\n" : "";
}

Result<std::string> paging_wrapper(std::string_view s, std::int64_t limit, std::int64_t offset) {
    if (limit == std::numeric_limits<std::int64_t>::max())
        return fail(ErrorKind::invalid_argument, "Query limit " + std::to_string(limit) + " is too large: limit + 1 must fit in a 64-bit integer");
    std::string q = "SELECT * FROM (";
    q.append(s);
    q += wrapper_close_break(s);
    q += ") AS subquery LIMIT ";
    q += std::to_string(limit + 1);
    q += " OFFSET ";
    q += std::to_string(offset);
    return q;
}

Result<PagedStatement> paged_statement(std::string_view sql, DbType engine, std::int64_t limit, std::int64_t offset) {
    std::string_view s = statement_text(sql, engine);
    PagedStatement out;
    out.paginated = should_paginate(upper_for_matching(s));
    if (!out.paginated) {
        out.text = std::string(s);
        return out;
    }
    auto wrapped = paging_wrapper(s, limit, offset);
    if (!wrapped) return std::move(wrapped).take_error();
    out.text = std::move(wrapped.value());
    return out;
}

}  // namespace tessiva
