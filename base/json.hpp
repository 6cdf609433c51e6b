#pragma once
// JSON types. `Json` is the generic value: its objects keep members sorted by name (byte order),
// which is how generic values are written everywhere. Declared records (answers, event payloads)
// are written with `OrderedJson`, which keeps members in insertion order.
#include <nlohmann/json.hpp>
#include <string>

namespace tessiva {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact JSON text of a value; invalid UTF-8 in strings is replaced, never thrown on.
inline std::string to_json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
inline std::string to_json_text(const OrderedJson& v) {
    return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tessiva
