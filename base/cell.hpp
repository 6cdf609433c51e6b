#pragma once
// One converted result cell and its JSON text, shared by the engines' row readers, the query
// answers and exports.
// A Cell is a JSON value without arrays and objects of its own (JSON documents travel whole).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace tessiva {

// A JSON document taken from the database (PostgreSQL json/jsonb, MySQL JSON); members sorted.
struct JsonDoc {
    Json value;
};

// null, boolean, signed or unsigned 64-bit integer, double (not finite = null), text, document.
using Cell = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, JsonDoc>;

// Appends the JSON text of `c`, byte for byte what to_json_text writes for its JSON value
// (a double that is not finite becomes null).
void append_cell_json(std::string& out, const Cell& c);
// Appends `s` (valid UTF-8) as a JSON string literal, escaped like to_json_text does.
void append_json_string(std::string& out, std::string_view s);
// Appends a double as to_json_text writes it ("null" when not finite).
void append_json_double(std::string& out, double d);

// "base64:" + standard Base64 of the bytes.
std::string binary_cell_text(std::string_view bytes);
// The fraction of a second as "%.f" writes it: "" for 0, else "." + 3, 6 or 9 digits (the fewest
// that show the value exactly). `nanos` < 1e9.
std::string fraction_text(std::uint32_t nanos);
// Parses ".d…" (1 to 9 digits) at the front of `s` into nanoseconds; answers the bytes used
// (0 when `s` does not begin with a point and a digit).
std::size_t parse_fraction(std::string_view s, std::uint32_t& nanos);

}  // namespace tessiva
