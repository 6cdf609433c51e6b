/*
 * Renders the settings of one open as the key=value string that pg_open hands to libpq as its
 * dbname. Each text value is quoted where needed, so a space or quote inside it cannot end it
 * early.
 */
#include "platform/pg/pg_conninfo.hpp"

#include "base/utf8.hpp"

namespace tessiva {

namespace {

// Decodes the code points of `s`; a byte that does not start well-formed UTF-8 counts as itself.
template <class F>
void for_each_code_point(std::string_view s, F f) {
    for (std::size_t i = 0; i < s.size();) {
        auto step = decode_utf8(s, i);
        f(step.valid ? step.code_point : char32_t{static_cast<unsigned char>(s[i])});
        i += step.valid ? step.length : 1;
    }
}

}  // namespace

std::string pg_conninfo_value(std::string_view value) {
    // An empty value needs the quotes: libpq skips spaces after the equals sign, so a bare user=
    // would take the next word as its value.
    bool quote = value.empty();
    if (!quote) {
        for_each_code_point(value, [&](char32_t c) {
            if (c == U'\'' || c == U'\\' || is_unicode_space(c)) quote = true;
        });
    }
    if (!quote) return std::string(value);
    std::string out;
    out.reserve(value.size() + 8);
    out += '\'';
    for (char c : value) {
        // For example, it's goes out as 'it\'s'.
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string pg_conninfo(const PgConnectSettings& c) {
    std::string s;
    s += "host=" + pg_conninfo_value(c.host);
    s += " port=" + std::to_string(c.port);
    s += " dbname=" + pg_conninfo_value(c.database);
    s += " user=" + pg_conninfo_value(c.user);
    s += " password=" + pg_conninfo_value(c.password);
    s += " connect_timeout=10";
    return s;
}

}  // namespace tessiva
