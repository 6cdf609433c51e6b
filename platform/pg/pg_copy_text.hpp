#pragma once
// Reading PostgreSQL's COPY formats. Text: a line holds the fields separated by tabs, "\N" is
// null, and a backslash escapes a byte (\b \f \n \r \t \v, \xHH, octal \ooo, or itself).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include <string>
#include <string_view>

namespace tessiva {

// Undoes the escapes of one raw field into `out` (cleared first); a backslash at the very end stays.
void copy_unescape(std::string_view raw, std::string& out);
// The field of `line` that starts at `pos`, which moves past its tab; nothing for "\N". The value
// is a view of `line`, or of `scratch` when the field had an escape to undo. Inline: it runs once per
// field of every row.
inline std::optional<std::string_view> next_copy_field(std::string_view line, std::size_t& pos, std::string& scratch) {
    // The field runs to the next tab (a tab inside a value is escaped); note any escape.
    const std::size_t start = std::min(pos, line.size());
    std::size_t end = start;
    bool escaped = false;
    while (end < line.size() && line[end] != '\t') escaped |= line[end++] == '\\';
    std::string_view raw = line.substr(start, end - start);
    pos = end + 1;
    if (raw == "\\N") return std::nullopt;
    if (!escaped) return raw;
    copy_unescape(raw, scratch);
    return std::string_view(scratch);
}

// The binary COPY format as a byte stream fed in pieces (the server's messages need not end at
// a row's end): the signature and header, then per row a 16-bit field count and each field as a
// 32-bit length (-1 for null) and its bytes, then a count of -1.
struct PgCopyBinaryReader {
    using Fields = std::vector<std::optional<std::string_view>>;
    // Hands every row completed by `data` to `on_row` (the views live for that call only); fails on
    // a stream that is not binary COPY, or with on_row's error.
    Result<void> feed(std::string_view data, const std::function<Result<void>(const Fields&)>& on_row);
    // Fails unless the stream ended with its trailer and nothing after it.
    Result<void> finish() const;

    std::string pending;  // bytes of a row not yet complete
    bool header_read = false;
    bool ended = false;
    Fields fields;
};

}  // namespace tessiva
