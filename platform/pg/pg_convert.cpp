/*
 * Turns the server's text for one value into a Cell: convert_pg_text switches on the column's kind
 * and hands the text to the parser for that kind. Malformed boolean, bytea, integer, float or json
 * text becomes an error naming the column, while a time or timestamp text of an unexpected shape
 * passes through as printed. The timestamptz path is the longest: date, clock and offset are
 * parsed, folded into seconds since 1970, and split back into UTC fields. The functions keep no
 * state between calls.
 */
#include "platform/pg/pg_convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <libpq-fe.h>

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace tessiva {

namespace {

Error column_error(int index, std::string_view reason) {
    return fail("error retrieving column " + std::to_string(index) + ": " + std::string(reason));
}

// False when the range runs past the end, so a caller can probe a position without testing the
// length first.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return false;
    for (std::size_t i = pos; i < pos + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Checks nothing: callers run digits() on the same range first. Four digits at most are passed, so
// int cannot overflow.
int num(std::string_view s, std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// `v` must be 0..99, as a larger one would give a character past '9'; 7 is written "07".
void put2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

void put4(std::string& out, int v) {
    put2(out, v / 100);
    put2(out, v % 100);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: -1 gives era -1
    // and yoe 399, never a negative yoe.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 2024-03-09: era 5, yoe 24, doy 8, doe 8774, so 730485 + 8774 - 719468 = 19791.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The leap days passed so far are taken out before dividing by 365; otherwise late days of the
    // era would land in the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0 here: doy 8 gives mp 0, hence day 9 of month 3.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// "HH:MM:SS[.f]" at `pos`: answers the bytes used, or 0.
std::size_t parse_clock(std::string_view s, std::size_t pos, int& h, int& mi, int& se, std::uint32_t& nanos) {
    // The length test must come before s[pos + 2] and s[pos + 5] are read. Only the shape is
    // checked, so hour 24 passes.
    if (!digits(s, pos, 2) || pos + 8 > s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2) || s[pos + 5] != ':' ||
        !digits(s, pos + 6, 2))
        return 0;
    h = num(s, pos, 2);
    mi = num(s, pos + 3, 2);
    se = num(s, pos + 6, 2);
    nanos = 0;
    std::size_t used = 8 + parse_fraction(s.substr(pos + 8), nanos);
    return used;
}

// "YYYY-MM-DD" at the front (a four-digit year of the common era only).
bool parse_date(std::string_view s, int& y, int& m, int& d) {
    // What follows the tenth byte is left to the caller to check.
    if (s.size() < 10 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2)) return false;
    y = num(s, 0, 4);
    m = num(s, 5, 2);
    d = num(s, 8, 2);
    return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

// ISO "HH:MM:SS[.f]" re-written with the fraction rule; anything else (24:00:00 included, which
// has no other spelling) stays as printed.
std::string time_text(std::string_view s) {
    int h, mi, se;
    std::uint32_t nanos;
    std::size_t used = parse_clock(s, 0, h, mi, se, nanos);
    // Leftover text, such as an offset after the clock, means another form, which is returned
    // whole.
    if (used == 0 || used != s.size()) return std::string(s);
    std::string out(s.substr(0, 8));
    out += fraction_text(nanos);
    return out;
}

std::string timestamp_text(std::string_view s) {
    int y, m, d, h, mi, se;
    std::uint32_t nanos;
    if (!parse_date(s, y, m, d) || s.size() < 11 || s[10] != ' ') return std::string(s);
    std::size_t used = parse_clock(s, 11, h, mi, se, nanos);
    if (used == 0 || 11 + used != s.size()) return std::string(s);  // BC, a longer year, infinity
    // The first 19 bytes are date, space and clock, kept as they are; only the fraction is
    // rewritten.
    std::string out(s.substr(0, 19));
    out += fraction_text(nanos);
    return out;
}

// ISO timestamptz ("2024-03-09 13:35:00.5+05:30", offsets as ±HH, ±HH:MM or ±HH:MM:SS) as
// RFC 3339 in UTC; values outside years 1..9999 stay as printed.
std::string timestamptz_text(std::string_view s) {
    int y, m, d, h, mi, se;
    std::uint32_t nanos;
    if (!parse_date(s, y, m, d) || s.size() < 11 || s[10] != ' ') return std::string(s);
    std::size_t used = parse_clock(s, 11, h, mi, se, nanos);
    if (used == 0) return std::string(s);
    std::size_t p = 11 + used;
    if (p >= s.size() || (s[p] != '+' && s[p] != '-') || !digits(s, p + 1, 2)) return std::string(s);
    // The sign covers the whole offset: -03:30 is -(10800 + 1800) = -12600 seconds.
    int sign = s[p] == '-' ? -1 : 1;
    int off = num(s, p + 1, 2) * 3600;
    p += 3;
    if (p < s.size() && s[p] == ':' && digits(s, p + 1, 2)) {
        off += num(s, p + 1, 2) * 60;
        p += 3;
        if (p < s.size() && s[p] == ':' && digits(s, p + 1, 2)) {
            off += num(s, p + 1, 2);
            p += 3;
        }
    }
    // A trailing " BC" ends here, so such a value is not taken for a common-era year.
    if (p != s.size()) return std::string(s);
    // Local time minus offset is UTC: 13:35:00+05:30 is 48900 - 19800 = 29100, or 08:05:00. The
    // offset is in whole seconds, so `nanos` needs no change.
    std::int64_t secs = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                        mi * 60 + se - sign * off;
    // Rounds down before 1970 too: -1 second gives day -1 and rem 86399 (23:59:59), where plain
    // division would leave a negative rem that put2 cannot write.
    std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    std::int64_t rem = secs - days * 86400;
    std::int64_t uy;
    unsigned um, ud;
    civil_from_days(days, uy, um, ud);
    // The shift to UTC can leave the range that put4 can write: 0001-01-01 00:00:00+01 falls in
    // year 0.
    if (uy < 1 || uy > 9999) return std::string(s);
    std::string out;
    out.reserve(32);
    put4(out, static_cast<int>(uy));
    out += '-';
    put2(out, static_cast<int>(um));
    out += '-';
    put2(out, static_cast<int>(ud));
    out += 'T';
    put2(out, static_cast<int>(rem / 3600));
    out += ':';
    put2(out, static_cast<int>(rem / 60 % 60));
    out += ':';
    put2(out, static_cast<int>(rem % 60));
    out += fraction_text(nanos);
    out += "+00:00";
    return out;
}

Result<std::string> bytea_bytes(std::string_view s) {
    if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
        std::string out;
        out.reserve((s.size() - 2) / 2);
        for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
            int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
            if (hi < 0 || lo < 0) return fail("invalid bytea text");
            out += static_cast<char>(hi * 16 + lo);
        }
        // The loop stops short of an unpaired last digit; the prefix is two bytes, so an odd size
        // means an odd digit count.
        if (s.size() % 2) return fail("invalid bytea text");
        return out;
    }
    // The "escape" output style.
    std::string z(s);
    std::size_t n = 0;
    // libpq needs a NUL-terminated input, hence the copy. The result may hold NUL bytes, so its
    // length comes from `n`, and the buffer is libpq's to free.
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(z.c_str()), &n);
    if (!raw) return fail("invalid bytea text");
    std::string out(reinterpret_cast<char*>(raw), n);
    PQfreemem(raw);
    return out;
}

// True only when the whole text is one number within T's range; after false, `v` must not be read.
template <class T>
bool parse_int(std::string_view s, T& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Server text of a float: "NaN", "Infinity" and "-Infinity" have no JSON form.
template <class T>
Result<Cell> float_cell(std::string_view s, int index) {
    // They become the same empty cell as SQL NULL.
    if (s == "NaN" || s == "Infinity" || s == "-Infinity") return Cell{};
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        // from_chars refuses subnormal results with out-of-range; strtod reads them exactly.
        std::string z(s);
        char* end = nullptr;
        double d = std::strtod(z.c_str(), &end);
        if (end != z.c_str() + z.size()) return column_error(index, "invalid floating-point text");
        // Parsed again straight to float, so the value is rounded once and not first to double.
        if constexpr (std::is_same_v<T, float>) d = static_cast<double>(std::strtof(z.c_str(), nullptr));
        return Cell{d};
    }
    // A float4 is rounded to float before widening, so "0.1" arrives as about 0.10000000149.
    return Cell{static_cast<double>(v)};
}

}  // namespace

// Built-in types have fixed OIDs in PostgreSQL. One not listed, a user-defined type's for
// instance, falls to `other`.
PgKind pg_kind_of(std::uint32_t oid) {
    switch (oid) {
        case 16: return PgKind::boolean;
        case 17: return PgKind::bytea;
        case 19: case 25: case 1042: case 1043: return PgKind::text;
        case 114: case 3802: return PgKind::json;
        case 21: return PgKind::int2;
        case 23: return PgKind::int4;
        case 20: return PgKind::int8;
        case 700: return PgKind::float4;
        case 701: return PgKind::float8;
        case 1082: return PgKind::date;
        case 1083: return PgKind::time;
        case 1114: return PgKind::timestamp;
        case 1184: return PgKind::timestamptz;
        case 2950: return PgKind::uuid;
        default: return PgKind::other;
    }
}

Result<Cell> convert_pg_text(std::optional<std::string_view> text, int index, const PgColumnType& type) {
    if (!text) return Cell{};
    std::string_view s = *text;
    switch (type.kind) {
        case PgKind::boolean:
            if (s == "t") return Cell{true};
            if (s == "f") return Cell{false};
            return column_error(index, "invalid boolean text");
        case PgKind::bytea: {
            auto b = bytea_bytes(s);
            if (!b) return column_error(index, b.error());
            return Cell{binary_cell_text(*b)};
        }
        case PgKind::text:
            if (!is_valid_utf8(s)) return column_error(index, "invalid UTF-8 in a text value");
            return Cell{std::string(s)};
        case PgKind::json: {
            if (!is_valid_utf8(s)) return column_error(index, "invalid UTF-8 in a json value");
            // The last argument turns exceptions off, so a bad document comes back as a discarded
            // value.
            Json doc = Json::parse(s.begin(), s.end(), nullptr, false);
            if (doc.is_discarded()) return column_error(index, "invalid json document");
            return Cell{JsonDoc{std::move(doc)}};
        }
        case PgKind::int2:
        case PgKind::int4:
        case PgKind::int8: {
            // The three widths share one 64-bit parse, with no narrower range check for int2 and
            // int4.
            std::int64_t v;
            if (!parse_int(s, v)) return column_error(index, "invalid integer text");
            return Cell{v};
        }
        case PgKind::float4: return float_cell<float>(s, index);
        case PgKind::float8: return float_cell<double>(s, index);
        case PgKind::date: return Cell{std::string(s)};  // ISO "%Y-%m-%d", or "infinity", "… BC" as printed
        case PgKind::time: return Cell{time_text(s)};
        case PgKind::timestamp: return Cell{timestamp_text(s)};
        case PgKind::timestamptz: return Cell{timestamptz_text(s)};
        case PgKind::uuid: return Cell{std::string(s)};  // the server prints the canonical lower-case form
        case PgKind::other:
            // Bytes that are not UTF-8 give a placeholder instead of an error: "<name>", or the
            // OID in brackets when the name is empty.
            if (is_valid_utf8(s)) return Cell{std::string(s)};
            return Cell{"<" + (type.name.empty() ? std::to_string(type.oid) : type.name) + ">"};
    }
    // Reached only by a kind outside the enumerators, as each case above returns.
    return Cell{};
}

std::optional<std::string> pg_iso_datestyle_for(std::string_view current) {
    if (current.rfind("ISO", 0) == 0) return std::nullopt;
    // Used when `current` names no order and is not German: "SQL" gives "ISO, MDY", while "SQL,
    // DMY" gives "ISO, DMY".
    std::string order = "MDY";
    for (const char* o : {"DMY", "MDY", "YMD"})
        if (current.find(o) != std::string_view::npos) order = o;
    // "SQL, DMY" reads European, as does "German"; "Postgres, DMY" too: take the order shown,
    // or the style's own order when none is shown.
    if (current.find(',') == std::string_view::npos && current.rfind("German", 0) == 0) order = "DMY";
    return "ISO, " + order;
}

}  // namespace tessiva
