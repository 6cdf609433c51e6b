/*
 * Turns the text bytes of a MySQL or MariaDB column value into a typed Cell. mysql_field_info
 * condenses the column's metadata, and convert_mysql_value picks a helper by the column type
 * recorded there. The helpers share no state, and the numeric ones answer an empty Cell for text
 * they cannot read in full.
 */
#include "platform/mysql/mysql_convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <mysql.h>

namespace tessiva {

namespace {

bool utf8_collation(unsigned int nr) {
    switch (nr) {
        case 33: case 45: case 46: case 192: case 224: case 255: return true;
        default: break;
    }
    // Newer servers default to collations of their own (utf8mb4_uca1400_ai_ci, ...): ask the
    // client library which character set the number belongs to.
    const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(nr);
    // A number the library does not know counts as not UTF-8, so such text takes the binary path.
    if (!cs || !cs->csname) return false;
    std::string_view name = cs->csname;
    return name == "utf8mb4" || name == "utf8" || name == "utf8mb3";
}

// The whole text must be a number that fits T: "007" gives 7, while "12a", or "-5" for an unsigned
// column, gives an empty cell.
template <class T>
Cell integer_cell(std::string_view s) {
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return Cell{};
    return Cell{v};
}

Cell float_cell(std::string_view s, bool single) {
    std::string z(s);
    char* end = nullptr;
    // A FLOAT is rounded to single precision before widening, so "0.1" becomes about
    // 0.10000000149, the value a float really holds. Overflow to infinity ends as an empty cell.
    double d = single ? static_cast<double>(std::strtof(z.c_str(), &end)) : std::strtod(z.c_str(), &end);
    if (end != z.c_str() + z.size() || !std::isfinite(d)) return Cell{};
    return Cell{d};
}

// "0000-00-00" with, for date-times, an all-zero time: MySQL's zero date, which has no value.
bool zero_date(std::string_view s) {
    // One other digit is enough to keep the value: "0000-00-00 00:00:01" is not a zero date. Empty
    // text passes as one.
    for (char c : s)
        if (c != '0' && c != '-' && c != ' ' && c != ':' && c != '.') return false;
    return true;
}

// "YYYY-MM-DD HH:MM:SS[.ffffff]" with the fraction written by the %.f rule.
std::string datetime_text(std::string_view s) {
    auto dot = s.find('.');
    if (dot == std::string_view::npos) return std::string(s);
    std::uint32_t nanos = 0;
    // Rewritten only if the fraction parses up to the end of the text. In "2024-01-02
    // 03:04:05.500000" the dot is at 19 of 26, so 7 characters must be consumed; otherwise the
    // text stays as received.
    if (parse_fraction(s.substr(dot), nanos) != s.size() - dot) return std::string(s);
    return std::string(s.substr(0, dot)) + fraction_text(nanos);
}

Cell text_or_bytes(const MySqlFieldInfo& f, std::string_view s) {
    // The collation alone is not enough: bytes that are not valid UTF-8 go to the binary form as
    // well.
    if (f.utf8 && is_valid_utf8(s)) return Cell{std::string(s)};
    return Cell{binary_cell_text(s)};
}

}  // namespace

MySqlFieldInfo mysql_field_info(const MYSQL_FIELD* f) {
    MySqlFieldInfo out;
    out.type = f->type;
    out.flags = f->flags;
    out.charsetnr = f->charsetnr;
    out.utf8 = utf8_collation(f->charsetnr);
    out.json = f->type == MYSQL_TYPE_JSON;
    MARIADB_CONST_STRING fmt{nullptr, 0};
    // MariaDB sends JSON columns with a text type and marks them only by this format name, so
    // later code tests the json flag and not the type.
    if (mariadb_field_attr(&fmt, f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && fmt.str &&
        std::string_view(fmt.str, fmt.length) == "json")
        out.json = true;
    return out;
}

Cell convert_mysql_value(const MySqlFieldInfo& f, const char* data, unsigned long length) {
    // Tells SQL NULL from an empty string, which has a pointer and length 0.
    if (!data) return Cell{};
    std::string_view s(data, length);
    switch (f.type) {
        case MYSQL_TYPE_NULL:
            return Cell{};
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_INT24:
            // The largest BIGINT UNSIGNED, 18446744073709551615, does not fit a signed 64-bit
            // integer.
            if (f.flags & UNSIGNED_FLAG) return integer_cell<std::uint64_t>(s);
            return integer_cell<std::int64_t>(s);
        case MYSQL_TYPE_YEAR:
            return integer_cell<std::int64_t>(s);
        case MYSQL_TYPE_BIT: {
            // Sent as the big-endian bytes of the value.
            std::uint64_t v = 0;
            // Bytes 0x01 0x02 give 1 * 256 + 2 = 258. With the unsigned flag the cell holds that
            // number, without it just true for any set bit.
            for (unsigned char c : s) v = (v << 8) | c;
            if (f.flags & UNSIGNED_FLAG) return Cell{v};
            return Cell{v != 0};
        }
        case MYSQL_TYPE_FLOAT:
            return float_cell(s, true);
        case MYSQL_TYPE_DOUBLE:
            return float_cell(s, false);
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            // Kept as text so that no digit is lost, as a double would do with long decimals;
            // "0.10" keeps its final zero.
            return Cell{std::string(s)};
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            if (zero_date(s)) return Cell{};
            return Cell{std::string(s)};
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP2:
            if (zero_date(s)) return Cell{};
            return Cell{datetime_text(s)};
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TIME2:
            // No zero check here, since "00:00:00" is a real time. MySQL times can also be
            // negative or exceed 24 hours, as in "-838:59:59".
            return Cell{std::string(s)};
        case MYSQL_TYPE_GEOMETRY:
            return Cell{binary_cell_text(s)};
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_JSON:
            if (f.json) {
                // Parsing without exceptions marks bad input as discarded, and the value then
                // falls through to plain text or bytes.
                Json doc = Json::parse(s.begin(), s.end(), nullptr, false);
                if (!doc.is_discarded()) return Cell{JsonDoc{std::move(doc)}};
            }
            return text_or_bytes(f, s);
        default:
            // A type not listed above still yields its bytes and not an empty cell.
            return Cell{binary_cell_text(s)};
    }
}

}  // namespace tessiva
