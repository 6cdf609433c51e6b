#pragma once
// Splits an SQL script into the statements that psql would send, one by one, as psql's own
// scanner does: quotes ('…', E'…' with backslashes, "…"), dollar quotes, nested block comments,
// parentheses, SQL-standard function bodies (CREATE FUNCTION … BEGIN ATOMIC … END), and
// standard_conforming_strings as the script sets it. Line comments before a statement are
// dropped; everything from its first token to its semicolon is the statement. psql
// meta-commands (a backslash outside quotes, to the end of its line) are skipped and counted,
// and so are the statements that one of them sends (\g, \gset, \gexec …) and COPY … FROM STDIN
// with its inline data, whose output or input psql alone can give.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace tessiva::test {

struct ScriptStatement {
    std::string text;  // as psql sends it, the closing semicolon included
    int line = 0;      // 1-based line of its first character
};

struct SplitScript {
    std::vector<ScriptStatement> statements;
    int meta_commands = 0;       // skipped meta-commands
    int meta_sent = 0;           // skipped statements sent by a meta-command
    int copy_from_stdin = 0;     // skipped COPY … FROM STDIN statements with their data
};

namespace psql_split_detail {

inline bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }
inline bool ident_char(char c) { return ident_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$'; }

inline std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// standard_conforming_strings after `stmt` runs, given its value before.
inline bool std_strings_after(const std::string& stmt, bool before) {
    static const std::regex set_re(R"(^\s*set\s+(session\s+|local\s+)?standard_conforming_strings\s*(=|to)\s*'?(\w+)'?)",
                                   std::regex::icase);
    static const std::regex reset_re(R"(^\s*(reset\s+standard_conforming_strings|set\s+standard_conforming_strings\s*(=|to)\s*default))",
                                     std::regex::icase);
    std::smatch m;
    if (std::regex_search(stmt, m, set_re)) {
        auto v = lower(m[3].str());
        if (v == "on" || v == "true" || v == "1") return true;
        if (v == "off" || v == "false" || v == "0") return false;
    }
    if (std::regex_search(stmt, reset_re)) return true;
    return before;
}

inline bool is_copy_from_stdin(const std::string& stmt) {
    static const std::regex re(R"(^\s*copy\b[\s\S]*\bfrom\s+stdin\b)", std::regex::icase);
    return std::regex_search(stmt, re);
}

}  // namespace psql_split_detail

inline SplitScript split_psql_script(const std::string& s) {
    using namespace psql_split_detail;
    SplitScript out;
    bool std_strings = true;
    std::string buf;
    int buf_line = 0, line = 1;
    int paren = 0, begin_depth = 0;
    std::vector<std::string> idents;  // the statement's first words, for CREATE FUNCTION … BEGIN
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto put = [&](std::size_t from, std::size_t to) {
        if (buf.empty()) buf_line = line;
        for (std::size_t k = from; k < to; ++k)
            if (s[k] == '\n') ++line;
        buf.append(s, from, to - from);
    };
    auto reset = [&] {
        buf.clear();
        paren = begin_depth = 0;
        idents.clear();
    };
    // Skips the data lines of a COPY … FROM STDIN up to and including the line "\.".
    auto skip_copy_data = [&] {
        while (i < n) {
            auto eol = s.find('\n', i);
            if (eol == std::string::npos) eol = n;
            std::string data_line = s.substr(i, eol - i);
            i = eol < n ? eol + 1 : n;
            ++line;
            if (data_line == "\\.") break;
        }
    };
    auto finish = [&](bool by_meta) {
        if (by_meta) {
            ++out.meta_sent;
        } else if (is_copy_from_stdin(buf)) {
            ++out.copy_from_stdin;
            reset();
            // psql reads the data from the line after the statement.
            auto eol = s.find('\n', i);
            if (eol != std::string::npos) {
                i = eol + 1;
                ++line;
            } else {
                i = n;
            }
            skip_copy_data();
            return;
        } else {
            out.statements.push_back({buf, buf_line});
            std_strings = std_strings_after(buf, std_strings);
        }
        reset();
    };
    auto in_function_header = [&] {
        if (idents.size() < 2 || idents[0] != "create") return false;
        if (idents[1] == "function" || idents[1] == "procedure") return true;
        return idents.size() >= 4 && idents[1] == "or" && idents[2] == "replace" &&
               (idents[3] == "function" || idents[3] == "procedure");
    };
    while (i < n) {
        const char c = s[i];
        // White space and line comments before a statement are not part of it.
        if (buf.empty()) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (c == '\n') ++line;
                ++i;
                continue;
            }
            if (c == '-' && i + 1 < n && s[i + 1] == '-') {
                while (i < n && s[i] != '\n') ++i;
                continue;
            }
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            auto eol = s.find('\n', i);
            if (eol == std::string::npos) eol = n;
            put(i, eol);
            i = eol;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            std::size_t k = i + 2;
            int depth = 1;
            while (k < n && depth > 0) {
                if (s[k] == '/' && k + 1 < n && s[k + 1] == '*') depth++, k += 2;
                else if (s[k] == '*' && k + 1 < n && s[k + 1] == '/') depth--, k += 2;
                else ++k;
            }
            put(i, k);
            i = k;
            continue;
        }
        if (c == '\'') {
            // E'…' (the letter just before, not part of a longer word) takes backslash escapes.
            // U&'…', B'…' and X'…' never do; a plain '…' does while standard_conforming_strings is off.
            auto prefixed_by = [&](const char* letters, std::size_t len) {
                if (i < len) return false;
                if (len == 2 && s[i - 1] != '&') return false;
                const char l = s[i - len];
                return std::strchr(letters, l) && (i == len || !ident_char(s[i - len - 1]));
            };
            const bool escape = prefixed_by("Ee", 1) || (!std_strings && !prefixed_by("Uu", 2) && !prefixed_by("BbXx", 1));
            std::size_t k = i + 1;
            for (;;) {
                if (k >= n) break;
                if (escape && s[k] == '\\') {
                    k += 2;
                    continue;
                }
                if (s[k] == '\'') {
                    if (k + 1 < n && s[k + 1] == '\'') {
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                ++k;
            }
            put(i, std::min(k, n));
            i = std::min(k, n);
            continue;
        }
        if (c == '"') {
            std::size_t k = i + 1;
            while (k < n) {
                if (s[k] == '"') {
                    if (k + 1 < n && s[k + 1] == '"') {
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                ++k;
            }
            put(i, k);
            i = k;
            continue;
        }
        if (c == '$' && (i == 0 || !ident_char(s[i - 1]))) {
            std::size_t k = i + 1;
            if (k < n && ident_start(s[k])) {
                while (k < n && ident_char(s[k]) && s[k] != '$') ++k;
            }
            if (k < n && s[k] == '$') {
                const std::string tag = s.substr(i, k - i + 1);
                auto close = s.find(tag, k + 1);
                const std::size_t end = close == std::string::npos ? n : close + tag.size();
                put(i, end);
                i = end;
                continue;
            }
        }
        if (c == '\\') {
            // A meta-command: to the end of its line.
            auto eol = s.find('\n', i);
            if (eol == std::string::npos) eol = n;
            const std::string cmd = s.substr(i + 1, eol - i - 1);
            i = eol;
            ++out.meta_commands;
            if (!buf.empty() && !cmd.empty() && cmd[0] == 'g') finish(true);
            continue;
        }
        if (ident_start(c)) {
            std::size_t k = i;
            while (k < n && ident_char(s[k])) ++k;
            const std::string word = lower(s.substr(i, k - i));
            if (idents.size() < 4) idents.push_back(word);
            if (paren == 0 && in_function_header()) {
                if (word == "begin" || word == "case") begin_depth++;
                else if (word == "end" && begin_depth > 0) begin_depth--;
            }
            put(i, k);
            i = k;
            continue;
        }
        if (c == '(') paren++;
        if (c == ')' && paren > 0) paren--;
        put(i, i + 1);
        ++i;
        if (c == ';' && paren == 0 && begin_depth == 0) finish(false);
    }
    if (!buf.empty()) {
        // psql sends what is left at the end of the script; trailing white space is not sent.
        while (!buf.empty() && std::isspace(static_cast<unsigned char>(buf.back()))) buf.pop_back();
        if (!buf.empty()) out.statements.push_back({buf, buf_line});
    }
    return out;
}

}  // namespace tessiva::test
