#pragma once
// Identifier quoting for the statements this folder builds as text.
#include <string>
#include <string_view>

namespace tessiva {

// The name in double quotes with every double quote inside doubled.
inline std::string double_quote_identifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace tessiva
