/*
 * Names a JSON value for failure texts by its type, quoting scalars but not the contents of arrays
 * or objects.
 */
#include "base/json.hpp"

namespace tessiva {

std::string describe_json(const Json& v, const JsonTypeWords& words) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return std::string(words.floating) + " `" + v.dump() + "`";
        // A plain dump() throws on invalid UTF-8; to_json_text replaces it, so describing a bad
        // string cannot itself fail.
        case Json::value_t::string: return "string " + to_json_text(v);
        case Json::value_t::array: return std::string(words.array);
        case Json::value_t::object: return std::string(words.object);
        default: return "value";
    }
}

}  // namespace tessiva
