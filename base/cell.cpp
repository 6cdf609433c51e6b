/*
 * Writes result cells as JSON text straight into a caller's string, without building a JSON value
 * for each scalar. Every append function only adds to the end of `out`, so calls can be chained to
 * form a larger text. The helpers at the end turn binary data and fractions of a second into text,
 * and parse such fractions back.
 */
#include "base/cell.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "base/base64.hpp"

namespace tessiva {

namespace {

template <class T>
void append_integer(std::string& out, T v) {
    // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

void append_json_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // The same shortest round-trip form that the JSON library writes for its numbers.
    std::array<char, 64> buf;
    // This is an internal function of nlohmann::json, so a library upgrade may affect it. Whole
    // numbers keep a fraction: 1 is written "1.0".
    char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), d);
    out.append(buf.data(), end);
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the pending unescaped run
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Ordinary characters only extend the pending run, which is copied in one piece at the
        // next escape or at the end. Bytes from 0x80 up pass through, leaving UTF-8 sequences
        // intact.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void append_cell_json(std::string& out, const Cell& c) {
    // The case numbers are the positions of the alternatives in Cell; reordering the variant means
    // renumbering them.
    switch (c.index()) {
        case 0: out += "null"; break;
        case 1: out += std::get<bool>(c) ? "true" : "false"; break;
        case 2: append_integer(out, std::get<std::int64_t>(c)); break;
        case 3: append_integer(out, std::get<std::uint64_t>(c)); break;
        case 4: append_json_double(out, std::get<double>(c)); break;
        case 5: append_json_string(out, std::get<std::string>(c)); break;
        case 6: out += to_json_text(std::get<JsonDoc>(c).value); break;
    }
}

std::string binary_cell_text(std::string_view bytes) { return "base64:" + base64_encode(bytes); }

std::string fraction_text(std::uint32_t nanos) {
    if (nanos == 0) return {};
    char buf[11];
    buf[0] = '.';
    std::uint32_t v = nanos;
    for (int k = 9; k >= 1; --k) {
        buf[k] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    // 500000000 gives ".500", 1500000 gives ".001500" and 1500 gives ".000001500".
    std::size_t digits = nanos % 1000000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
    return std::string(buf, digits + 1);
}

std::size_t parse_fraction(std::string_view s, std::uint32_t& nanos) {
    if (s.size() < 2 || s[0] != '.' || s[1] < '0' || s[1] > '9') return 0;
    std::uint32_t v = 0;
    std::size_t i = 1;
    for (; i < s.size() && i <= 9 && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') return 0;  // more than 9 digits
    // Scales to nine digits: ".25" reads 25, then seven multiplications by ten make 250000000, and
    // 3 is returned. On a return of 0 `nanos` is left untouched.
    for (std::size_t k = i; k <= 9; ++k) v *= 10;
    nanos = v;
    return i;
}

}  // namespace tessiva
