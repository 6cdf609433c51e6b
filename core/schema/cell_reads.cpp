/*
 * Reads typed values out of result rows and turns a missing column, an unexpected null or a wrong
 * kind of value into an error naming the column. The readers rest on one bounds-checked look-up;
 * required text builds on nullable text, and text arrays build on required text by parsing
 * PostgreSQL's array notation. No reader converts between kinds, apart from unsigned integers that
 * fit the signed type.
 */
#include "core/schema/cell_reads.hpp"

#include <limits>
#include <utility>
#include <variant>

namespace tessiva {

namespace {

Error column_error(int col, const std::string& reason) {
    return fail("error retrieving column " + std::to_string(col) + ": " + reason);
}

// What a cell holds, with its article, for the wrong-kind message.
const char* kind_label(const Cell& c) {
    // The numbers follow the order of the alternatives in Cell, so reordering that variant means
    // changing these cases too.
    switch (c.index()) {
        case 0: return "a null";
        case 1: return "a boolean";
        case 2:
        case 3: return "an integer";
        case 4: return "a number";
        case 5: return "a text";
        default: return "a JSON document";
    }
}

Error wrong_kind(int col, const Cell& c, const char* wanted) {
    return column_error(col, std::string("cannot read ") + kind_label(c) + " value as " + wanted);
}

// The cell, or the error for a column the row does not have.
Result<const Cell*> cell_at(const CellRow& row, int col) {
    // Columns count from 0, so a row of 3 cells accepts 0 to 2. The pointer answered points into
    // `row` and is good only as long as the row is.
    if (col < 0 || static_cast<std::size_t>(col) >= row.size()) return column_error(col, "no such column");
    return &row[static_cast<std::size_t>(col)];
}

}  // namespace

Result<std::optional<std::string>> cell_opt_text(const CellRow& row, int col) {
    // `c` is still the Result: `*c` is the cell pointer and `**c` the cell.
    ASSIGN_OR_RETURN(c, cell_at(row, col));
    if (std::holds_alternative<std::monostate>(**c)) return std::optional<std::string>{};
    if (const auto* s = std::get_if<std::string>(*c)) return std::optional<std::string>(*s);
    return wrong_kind(col, **c, "text");
}

Result<std::string> cell_text(const CellRow& row, int col) {
    ASSIGN_OR_RETURN(v, cell_opt_text(row, col));
    if (!*v) return column_error(col, "unexpected null value");
    return std::move(**v);
}

Result<bool> cell_bool(const CellRow& row, int col) {
    ASSIGN_OR_RETURN(c, cell_at(row, col));
    if (std::holds_alternative<std::monostate>(**c)) return column_error(col, "unexpected null value");
    if (const auto* b = std::get_if<bool>(*c)) return *b;
    return wrong_kind(col, **c, "boolean");
}

Result<std::int64_t> cell_int64(const CellRow& row, int col) {
    ASSIGN_OR_RETURN(c, cell_at(row, col));
    if (std::holds_alternative<std::monostate>(**c)) return column_error(col, "unexpected null value");
    if (const auto* i = std::get_if<std::int64_t>(*c)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(*c)) {
        // 9223372036854775807 still fits; one more is refused, since the cast would turn it
        // negative.
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return column_error(col, "integer out of range");
        return static_cast<std::int64_t>(*u);
    }
    return wrong_kind(col, **c, "integer");
}

Result<std::vector<std::string>> cell_text_array(const CellRow& row, int col) {
    ASSIGN_OR_RETURN(text, cell_text(row, col));
    auto parsed = parse_pg_text_array(*text);
    if (!parsed) return column_error(col, parsed.error());
    std::vector<std::string> out;
    out.reserve(parsed->size());
    for (auto& e : *parsed) {
        // One null element fails the whole array, so callers never get a shortened list.
        if (!e) return column_error(col, "unexpected null array element");
        out.push_back(std::move(*e));
    }
    return out;
}

Result<std::vector<std::optional<std::string>>> parse_pg_text_array(std::string_view s) {
    // Optional dimension decoration such as "[0:2]={...}".
    if (!s.empty() && s.front() == '[') {
        // The first '=' ends the decoration, and the bounds are dropped: "[0:2]={a,b,c}" reads
        // like "{a,b,c}".
        auto eq = s.find('=');
        if (eq == std::string_view::npos) return fail("malformed array value");
        s.remove_prefix(eq + 1);
    }
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') return fail("malformed array value");
    std::vector<std::optional<std::string>> out;
    std::size_t i = 1, end = s.size() - 1;
    // "{}" is an empty list. It must leave here, because the loop expects an element and would
    // call it malformed.
    if (i == end) return out;
    for (;;) {
        while (i < end && s[i] == ' ') ++i;
        // This also catches a trailing comma: in "{a,}" the index reaches the closing brace where
        // an element is due.
        if (i >= end) return fail("malformed array value");
        if (s[i] == '{') return fail("multi-dimensional arrays are not supported");
        std::string elem;
        bool quoted = false;
        if (s[i] == '"') {
            quoted = true;
            ++i;
            for (;;) {
                if (i >= end) return fail("malformed array value");
                char c = s[i++];
                if (c == '"') break;
                if (c == '\\') {
                    if (i >= end) return fail("malformed array value");
                    // The character after a backslash is taken as it is, so an escaped quote joins
                    // the element instead of ending it.
                    c = s[i++];
                }
                elem += c;
            }
            while (i < end && s[i] == ' ') ++i;
        } else {
            while (i < end && s[i] != ',') {
                char c = s[i++];
                if (c == '\\') {
                    if (i >= end) return fail("malformed array value");
                    c = s[i++];
                } else if (c == '"' || c == '{' || c == '}') {
                    return fail("malformed array value");
                }
                elem += c;
            }
            while (!elem.empty() && elem.back() == ' ') elem.pop_back();
        }
        // Only a bare NULL, in any letter case, is a null: {NULL,"NULL"} gives a null and then the
        // text NULL.
        if (!quoted && elem.size() == 4 && (elem[0] == 'N' || elem[0] == 'n') && (elem[1] == 'U' || elem[1] == 'u') &&
            (elem[2] == 'L' || elem[2] == 'l') && (elem[3] == 'L' || elem[3] == 'l'))
            out.emplace_back(std::nullopt);
        else
            out.emplace_back(std::move(elem));
        if (i == end) break;
        // After an element only a comma or the closing brace may follow, so {"a"b} is refused.
        if (s[i] != ',') return fail("malformed array value");
        ++i;
    }
    return out;
}

}  // namespace tessiva
