#pragma once
// JSON types. `Json` is the generic value: its objects keep members sorted by name (byte order),
// which is how generic values are written everywhere. Declared records (answers, event payloads)
// are written with `OrderedJson`, which keeps members in insertion order.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessiva {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact JSON text of a value; invalid UTF-8 in strings is replaced, never thrown on.
inline std::string to_json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
inline std::string to_json_text(const OrderedJson& v) {
    return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// The words a failure text uses for the kinds of JSON value whose names differ between readers.
struct JsonTypeWords {
    std::string_view floating;
    std::string_view array;
    std::string_view object;
};
// Command arguments: "floating point", "sequence", "map".
inline constexpr JsonTypeWords COMMAND_ARG_WORDS{"floating point", "sequence", "map"};
// Connection settings and stored connections: "floating-point number", "array", "object".
inline constexpr JsonTypeWords SETTINGS_WORDS{"floating-point number", "array", "object"};

// Names a JSON value in a failure text: "null", "boolean `true`", "integer `5`", the floating word
// + " `1.5`", "string \"x\"" (JSON text), or the array or object word.
std::string describe_json(const Json& v, const JsonTypeWords& words);

}  // namespace tessiva
