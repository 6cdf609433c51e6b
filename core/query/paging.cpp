#include "core/query/paging.hpp"

#include <array>
#include <limits>
#include <vector>

#include "base/utf8.hpp"
#include "core/sql/lexer.hpp"

namespace tessiva {

namespace {

auto decode_at(std::string_view s, std::size_t i) { return sql_code_point_at(s, i); }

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

bool is_semicolon(std::string_view t, const SqlToken& tok) {
    return tok.kind == SqlTokenKind::punct && t[tok.begin] == ';';
}

// Index of the last token that is part of the statement and not a semicolon, or npos.
std::size_t last_statement_token(std::string_view t, const std::vector<SqlToken>& toks) {
    for (std::size_t k = toks.size(); k-- > 0;)
        if (is_statement_token(toks[k].kind) && !is_semicolon(t, toks[k])) return k;
    return std::string_view::npos;
}

// `t` (trimmed) without the semicolons after its last statement token, and trimmed again.
std::string without_trailing_semicolons(std::string_view t, const std::vector<SqlToken>& toks, std::size_t last) {
    std::string out(t.substr(0, toks[last].end));
    for (std::size_t k = last + 1; k < toks.size(); ++k)
        if (!is_semicolon(t, toks[k])) out.append(t.substr(toks[k].begin, toks[k].end - toks[k].begin));
    out.resize(trim_unicode(out).size());
    return out;
}

// One token of the statement as the paging rules read it: its upper-cased text for a word, ""
// for any other token, with its parenthesis depth and whether it stands in MySQL's "/*! ... */".
struct StatementWord {
    std::string word;
    int depth;
    bool in_code;
};

// The statement's tokens in order, without comments; MySQL's executable comment marks are
// transparent.
std::vector<StatementWord> statement_words(std::string_view t, const std::vector<SqlToken>& toks) {
    std::vector<StatementWord> out;
    int depth = 0;
    bool in_code = false;
    for (const auto& tok : toks) {
        if (tok.kind == SqlTokenKind::code_open || tok.kind == SqlTokenKind::code_close) {
            in_code = tok.kind == SqlTokenKind::code_open;
            continue;
        }
        if (!is_statement_token(tok.kind)) continue;
        if (tok.kind != SqlTokenKind::word) {
            if (tok.kind == SqlTokenKind::punct && t[tok.begin] == '(') ++depth;
            if (tok.kind == SqlTokenKind::punct && t[tok.begin] == ')') --depth;
            out.push_back({"", depth, in_code});
            continue;
        }
        out.push_back({upper_for_matching(t.substr(tok.begin, tok.end - tok.begin)), depth, in_code});
    }
    return out;
}

// The paging decision on the tokens of the trimmed statement `t`: only words outside strings,
// quoted names and comments count, so a literal that reads LIMIT never changes it.
bool paginate_tokens(std::string_view t, const std::vector<SqlToken>& toks) {
    // The first token must be the leading keyword itself: a comment or parenthesis first is not wrapped.
    if (toks.empty() || toks[0].kind != SqlTokenKind::word) return false;
    const std::string lead = upper_for_matching(t.substr(toks[0].begin, toks[0].end - toks[0].begin));
    if (starts_with(lead, "EXPLAIN") || starts_with(lead, "SHOW")) return false;
    const bool select = starts_with(lead, "SELECT");
    if (!select && !starts_with(lead, "WITH")) return false;

    const std::vector<StatementWord> seq = statement_words(t, toks);
    for (const auto& [w, depth, in_code] : seq) {
        if (w.empty()) continue;
        // SELECT ... INTO (a variable, a new table, a file) cannot stand inside a subquery.
        if (depth <= 0 && w == "INTO") return false;
        // A limit in an executable comment stays inside the wrapper, where it still applies; the
        // page's sort keeps MariaDB's ORDER BY in a derived table with "/*!LIMIT <max>*/" and
        // still wants its rows paged.
        if (!in_code && (w == "LIMIT" || w == "OFFSET" || w == "FETCH")) return false;
        // A data-changing statement inside WITH must stay at the top level (the server refuses it
        // inside a subquery).
        if (!select && (w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "CREATE" || w == "ALTER" || w == "DROP"))
            return false;
    }
    // Row locks: FOR UPDATE, FOR SHARE, FOR KEY SHARE, FOR NO KEY UPDATE.
    for (std::size_t k = 0; k + 1 < seq.size(); ++k) {
        if (seq[k].word != "FOR") continue;
        auto at = [&](std::size_t j) -> std::string_view { return k + j < seq.size() ? std::string_view(seq[k + j].word) : ""; };
        if (at(1) == "UPDATE" || at(1) == "SHARE") return false;
        if (at(1) == "KEY" && at(2) == "SHARE") return false;
        if (at(1) == "NO" && at(2) == "KEY" && at(3) == "UPDATE") return false;
    }
    return true;
}

}  // namespace

StatementText statement_text(std::string_view s, const SqlDialect& dialect) {
    std::string_view t = trim_unicode(s);
    auto toks = lex_sql(t, dialect);
    std::size_t last = last_statement_token(t, toks);
    if (last == std::string_view::npos) return StatementText{{}, true};
    return StatementText{without_trailing_semicolons(t, toks, last), false};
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

bool should_paginate(std::string_view statement, const SqlDialect& dialect) {
    std::string_view t = trim_unicode(statement);
    return paginate_tokens(t, lex_sql(t, dialect));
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

namespace {

// MariaDB drops an ORDER BY inside a derived table that has no LIMIT, and the paging wrapper
// is one: a statement ordered at its top level keeps its order with the largest LIMIT inside
// the wrapper. A LIMIT in an executable comment (the page's sort puts one there) does it already.
bool needs_order_kept(std::string_view t, const std::vector<SqlToken>& toks) {
    const std::vector<StatementWord> words = statement_words(t, toks);
    bool ordered = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const StatementWord& w = words[k];
        if (w.word == "LIMIT") return false;
        if (!w.in_code && w.depth == 0 && k > 0 && words[k - 1].word == "ORDER" && w.word == "BY") ordered = true;
    }
    return ordered;
}

}  // namespace

Result<PagedStatement> paged_statement(std::string_view sql, const SqlDialect& dialect, std::int64_t limit,
                                       std::int64_t offset) {
    // One reading of the text serves the trailing-semicolon rule and the decision; the semicolons
    // it drops are punctuation, which the decision does not look at.
    std::string_view t = trim_unicode(sql);
    auto toks = lex_sql(t, dialect);
    PagedStatement out;
    std::size_t last = last_statement_token(t, toks);
    if (last == std::string_view::npos) {
        out.empty = true;
        return out;
    }
    std::string s = without_trailing_semicolons(t, toks, last);
    out.paginated = paginate_tokens(t, toks);
    if (!out.paginated) {
        out.text = std::move(s);
        return out;
    }
    if (dialect.engine == DbType::mysql && needs_order_kept(t, toks)) {
        s += wrapper_close_break(s);
        s += " LIMIT 18446744073709551615";
    }
    auto wrapped = paging_wrapper(s, limit, offset);
    if (!wrapped) return std::move(wrapped).take_error();
    out.text = std::move(wrapped.value());
    return out;
}

}  // namespace tessiva
