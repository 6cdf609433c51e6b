/*
 * Splits a line of PostgreSQL's COPY text format into fields and undoes their backslash escapes.
 * With pos starting at 0, next_copy_field is called once per column; it finds the tab, recognises
 * NULL and calls copy_unescape only when the field holds a backslash.
 */
#include "core/query/copy_text.hpp"

#include <algorithm>

#include "base/hex.hpp"

namespace tessiva {

void copy_unescape(std::string_view raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char ch = raw[i];
        if (ch != '\\' || i + 1 == raw.size()) {
            out += ch;
            continue;
        }
        char e = raw[++i];
        switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'x': {
                int v = 0, n = 0;
                // One or two hex digits count; without one, as in \xg, the backslash is dropped
                // and the x stays.
                while (n < 2 && i + 1 < raw.size() && hex_value(raw[i + 1]) >= 0) {
                    v = v * 16 + hex_value(raw[++i]);
                    ++n;
                }
                if (n == 0) out += 'x';
                else out += static_cast<char>(v);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    // Up to three octal digits: \101 gives 1*64 + 0*8 + 1 = 65, the letter A.
                    for (int n = 1; n < 3 && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7'; ++n)
                        v = v * 8 + (raw[++i] - '0');
                    out += static_cast<char>(v);
                } else {
                    out += e;
                }
        }
    }
}

std::optional<std::string_view> next_copy_field(std::string_view line, std::size_t& pos, std::string& scratch) {
    // The field runs to the next tab (a tab inside a value is escaped); note any escape.
    const std::size_t start = std::min(pos, line.size());
    std::size_t end = start;
    bool escaped = false;
    while (end < line.size() && line[end] != '\t') escaped |= line[end++] == '\\';
    std::string_view raw = line.substr(start, end - start);
    pos = end + 1;
    // Tested before unescaping, because a value that is itself \N arrives as \\N and must not
    // become NULL.
    if (raw == "\\N") return std::nullopt;
    if (!escaped) return raw;
    copy_unescape(raw, scratch);
    // This view holds only until the next call that reuses scratch.
    return std::string_view(scratch);
}

}  // namespace tessiva
