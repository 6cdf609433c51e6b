/*
 * Turns one column value of a PostgreSQL result, in the text or the binary format, into a Cell.
 * pg_kind_of maps a type OID to a kind; convert_pg_text and convert_pg_binary switch on that kind
 * and share the date and timestamp formatters, so a date reads the same from either format. Text
 * dates are first parsed under the DateStyle the session prints, helped by the day order and zone
 * facts that pg_date_texts draws from the session's settings. Timestamps pass through day and
 * second counts from 1970. Nothing is kept between calls, and errors name the column's index.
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

// Checks the length first, so callers may probe at or past the end of the text and simply get
// false.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return false;
    for (std::size_t i = pos; i < pos + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Checks nothing itself: the range must have passed digits() first.
int num(std::string_view s, std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// Holds for 0 to 99 only; a larger or negative value would yield characters that are not digits.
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
    // Years are counted from March here, so January and February belong to the year before and a
    // leap day falls at the very end of its year.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, where plain division would give 0 and
    // leave the year of era negative.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, 0 for 1 March. The 153/5 slope reproduces the run of 31 and 30
    // day months.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 shifts day 0 to 1970-01-01. That date has y =
    // 1969, era 4, year of era 369 and day of year 306, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365. Day 0 has doe 135080, so
    // (135080 - 92 + 3 - 0) / 365 gives 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Back from March-based months: 0 to 9 are March to December, 10 and 11 are January and
    // February, which the next line moves into the following calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// "HH:MM:SS[.f]" at `pos`: answers the bytes used, or 0.
std::size_t parse_clock(std::string_view s, std::size_t pos, int& h, int& mi, int& se, std::uint32_t& nanos) {
    // The length test comes before the colons are looked at, so a short text is refused without
    // reading past its end. Only the shape is checked: parse_civil tests the ranges afterwards,
    // and time_text keeps the printed digits.
    if (!digits(s, pos, 2) || pos + 8 > s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2) || s[pos + 5] != ':' ||
        !digits(s, pos + 6, 2))
        return 0;
    h = num(s, pos, 2);
    mi = num(s, pos + 3, 2);
    se = num(s, pos + 6, 2);
    nanos = 0;
    // A match is at least 8 bytes long, so an answer of 0 can only mean that no clock was there.
    std::size_t used = 8 + parse_fraction(s.substr(pos + 8), nanos);
    return used;
}

// ISO "HH:MM:SS[.f]" re-written with the fraction rule; anything else (24:00:00 included, which
// has no other spelling) stays as printed. Time of day prints alike in every DateStyle.
std::string time_text(std::string_view s) {
    int h, mi, se;
    std::uint32_t nanos;
    std::size_t used = parse_clock(s, 0, h, mi, se, nanos);
    // Text left over after the clock means this is not a plain time, so it goes back whole rather
    // than cut short.
    if (used == 0 || used != s.size()) return std::string(s);
    std::string out(s.substr(0, 8));
    out += fraction_text(nanos);
    return out;
}

// A calendar date and clock time as read from the server's text, the year astronomical (1 BC is 0).
struct Civil {
    std::int64_t year = 0;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    int offset = 0;  // seconds east of UTC (timestamptz only)
};

// A run of decimal digits at `pos` (at most 9): its value, moving `pos` past it; false when none.
bool take_number(std::string_view s, std::size_t& pos, std::int64_t& v, std::size_t& len) {
    // Nine digits at most keep the value below 2^31, so parse_civil can narrow it to int without
    // loss.
    std::size_t i = pos;
    v = 0;
    while (i < s.size() && i - pos < 9 && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    len = i - pos;
    // A tenth digit refuses the number instead of splitting it in two. On failure pos stays put,
    // though v and len have been written.
    if (len == 0 || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
    pos = i;
    return true;
}

// Leaves pos alone on a mismatch, so the caller can go on to try another form at the same place.
bool take(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

int month_of(std::string_view name) {
    static constexpr const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (name == names[i]) return i + 1;
    // No month has number 0, so parse_civil's closing range check turns an unknown name into an
    // error.
    return 0;
}

// A numeric offset: "+HH", "+HHMM", "+HH:MM" or "+HH:MM:SS" (the server's own form, or a zone
// abbreviation that is a number, as the time zone database writes for some zones).
bool take_offset(std::string_view s, std::size_t& pos, int& offset) {
    // Failure leaves pos and offset untouched; take_zone relies on that to try the next form from
    // the same place.
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
    const int sign = s[pos] == '-' ? -1 : 1;
    std::size_t p = pos + 1;
    if (!digits(s, p, 2)) return false;
    int secs = num(s, p, 2) * 3600;
    p += 2;
    // Minutes without a colon must be exactly two digits. With three or more, only the hours are
    // taken, and the digits left over make parse_civil refuse the text.
    if (digits(s, p, 2) && !digits(s, p + 2, 1)) {
        secs += num(s, p, 2) * 60;
        p += 2;
    } else if (p < s.size() && s[p] == ':' && digits(s, p + 1, 2)) {
        secs += num(s, p + 1, 2) * 60;
        p += 3;
        if (p < s.size() && s[p] == ':' && digits(s, p + 1, 2)) {
            secs += num(s, p + 1, 2);
            p += 3;
        }
    }
    // The sign covers hours, minutes and seconds together: "-03:30" is -(10800 + 1800) = -12600,
    // not -10800 + 1800.
    offset = sign * secs;
    pos = p;
    return true;
}

// The zone of a timestamptz printed in a non-ISO style: " ABBR", " +HH…" or "+HH…". A name is
// exact only for a session in UTC (it says "UTC"); any other name is refused, since one name
// stands for different offsets in different places and years.
Result<void> take_zone(std::string_view s, std::size_t& pos, const PgDateTexts& style, int& offset) {
    // An offset directly after the clock is tried first, then one after a space, as for a zone
    // whose abbreviation is itself a number. Only then is the word taken as a name.
    if (take_offset(s, pos, offset)) return {};
    if (!take(s, pos, ' ')) return fail("no time zone in a timestamptz text");
    if (take_offset(s, pos, offset)) return {};
    std::size_t end = pos;
    while (end < s.size() && s[end] != ' ') ++end;
    std::string_view name = s.substr(pos, end - pos);
    if (style.zone_is_utc && name == "UTC") {
        offset = 0;
        pos = end;
        return {};
    }
    return fail("the timestamptz text \"" + std::string(s) + "\" names its zone \"" + std::string(name) +
                "\", which does not give its offset exactly; set DateStyle to ISO to read it");
}

// Reads a date, timestamp or timestamptz as the server prints it in any DateStyle: ISO
// ("2024-03-09 07:05:00+01"), SQL ("03/09/2024 07:05:00 UTC"), Postgres ("Sat Mar 09 07:05:00 2024
// UTC", "09-03-2024" for a date) or German ("09.03.2024 07:05:00 UTC"), with " BC" after it for
// years before the common era and as many year digits as the value has. Only the order of day
// and month in SQL and Postgres dates is not in the text itself: it comes from `style`.
Result<Civil> parse_civil(std::string_view s, bool with_time, bool with_zone, const PgDateTexts& style) {
    Civil c;
    bool bc = false;
    // The era mark stands last, even after the zone, so it is cut off before the rest is read from
    // the left.
    if (s.size() > 3 && s.substr(s.size() - 3) == " BC") {
        bc = true;
        s.remove_suffix(3);
    }
    auto bad = [&]() -> Result<Civil> { return fail("unreadable date text \"" + std::string(s) + "\""); };
    std::size_t pos = 0;
    std::int64_t a = 0, b = 0, y = 0;
    std::size_t len_a = 0, len_b = 0, len_y = 0;
    bool clock_read = false;
    // A leading letter can only be the weekday of the Postgres style here, since civil_text has
    // already dealt with the infinities.
    if (pos < s.size() && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
        // Postgres style with a time: "Sat Mar 09 07:05:00 2024" or "Sat 09 Mar 07:05:00 2024".
        if (s.size() < 4 || s[3] != ' ') return bad();
        // The weekday is skipped without being compared, as the date alone fixes it.
        pos = 4;
        // Whether a digit or a letter follows the weekday shows the order of day and month, so
        // style.day_first is not consulted for this form.
        if (digits(s, pos, 1)) {
            if (!take_number(s, pos, a, len_a) || !take(s, pos, ' ')) return bad();
            c.day = static_cast<int>(a);
            c.month = month_of(s.substr(pos, 3));
            pos += 3;
        } else {
            c.month = month_of(s.substr(pos, 3));
            // This may step past the end of a cut-off text; take() checks the length and then
            // refuses it.
            pos += 3;
            if (!take(s, pos, ' ') || !take_number(s, pos, a, len_a)) return bad();
            c.day = static_cast<int>(a);
        }
        if (!take(s, pos, ' ')) return bad();
        std::size_t used = parse_clock(s, pos, c.hour, c.minute, c.second, c.nanos);
        if (used == 0) return bad();
        pos += used;
        // In this style the year comes after the clock, so the clock has been read by now;
        // clock_read keeps the shared part below from looking for a second one.
        if (!take(s, pos, ' ') || !take_number(s, pos, y, len_y)) return bad();
        c.year = y;
        clock_read = true;
    } else {
        if (!take_number(s, pos, a, len_a) || pos >= s.size()) return bad();
        const char sep = s[pos++];
        if (!take_number(s, pos, b, len_b) || !take(s, pos, sep) || !take_number(s, pos, y, len_y)) return bad();
        // The digit count decides, not the value: "0001-02-03" is ISO although its year is 1,
        // while "09-03-2024" starts with two digits and is a Postgres date.
        if (sep == '-' && len_a >= 4) {  // ISO: year, month, day
            c.year = a;
            c.month = static_cast<int>(b);
            c.day = static_cast<int>(y);
        } else if (sep == '.' || ((sep == '/' || sep == '-') && style.day_first)) {
            // Dots are the German style and put the day first whatever the setting. With slashes
            // "03/09/2024" is 3 September when day_first is set and otherwise 9 March.
            c.day = static_cast<int>(a);
            c.month = static_cast<int>(b);
            c.year = y;
        } else if (sep == '/' || sep == '-') {
            c.month = static_cast<int>(a);
            c.day = static_cast<int>(b);
            c.year = y;
        } else {
            return bad();
        }
    }
    if (with_time && !clock_read) {
        if (!take(s, pos, ' ')) return bad();
        std::size_t used = parse_clock(s, pos, c.hour, c.minute, c.second, c.nanos);
        if (used == 0) return bad();
        pos += used;
    }
    // A plain date column must not carry a clock. In the numeric styles a stray clock is caught
    // below as text left over.
    if (!with_time && clock_read) return bad();
    if (with_zone) {
        auto zone = take_zone(s, pos, style, c.offset);
        if (!zone) return std::move(zone).take_error();
    }
    // Everything must have been used up, so trailing characters are never dropped silently. Second
    // 60 is let through; the sum in civil_text carries it into the next minute.
    if (pos != s.size() || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 ||
        c.second > 60)
        return bad();
    // There is no year 0 between 1 BC and AD 1, so 1 BC becomes 0 and 44 BC becomes -43, which
    // keeps the day arithmetic continuous.
    if (bc) c.year = 1 - c.year;
    return c;
}

}  // namespace

void append_pg_year(std::string& out, std::int64_t year) {
    // Four plain digits cover years 0 to 9999. Outside that a sign is written and at least four
    // digits kept: -43 gives "-0043" and 12024 gives "+12024".
    if (year >= 0 && year <= 9999) {
        put4(out, static_cast<int>(year));
        return;
    }
    out += year < 0 ? '-' : '+';
    std::string d = std::to_string(year < 0 ? -year : year);
    if (d.size() < 4) out.append(4 - d.size(), '0');
    out += d;
}

// Expects days counted from 1970-01-01; binary dates count from 2000 and must be shifted by
// PG_EPOCH_DAYS first.
void append_pg_date(std::string& out, std::int64_t days) {
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    append_pg_year(out, y);
    out += '-';
    put2(out, static_cast<int>(m));
    out += '-';
    put2(out, static_cast<int>(d));
}

// Hours are not wrapped at 24, so 86400 seconds print as 24:00:00, which a binary time value may
// hold. Negative seconds must not come in.
void append_pg_clock(std::string& out, std::int64_t secs_of_day, std::uint32_t nanos) {
    put2(out, static_cast<int>(secs_of_day / 3600));
    out += ':';
    put2(out, static_cast<int>(secs_of_day / 60 % 60));
    out += ':';
    put2(out, static_cast<int>(secs_of_day % 60));
    out += fraction_text(nanos);
}

std::string pg_timestamp_text(std::int64_t unix_secs, std::uint32_t nanos, bool with_zone) {
    // Rounds towards the earlier day, so the seconds left are never negative: -1 gives day -1 with
    // 86399 seconds, which is 1969-12-31 23:59:59.
    std::int64_t days = unix_secs >= 0 ? unix_secs / 86400 : -((-unix_secs + 86399) / 86400);
    std::string out;
    out.reserve(32);
    append_pg_date(out, days);
    out += with_zone ? 'T' : ' ';
    append_pg_clock(out, unix_secs - days * 86400, nanos);
    // The seconds already count in UTC, so the offset is a constant; the session's own zone does
    // not show in the result.
    if (with_zone) out += "+00:00";
    return out;
}

namespace {

// The server's text of a date, timestamp or timestamptz in the one form of each (infinities as
// printed).
Result<std::string> civil_text(std::string_view s, PgKind kind, const PgDateTexts& style) {
    // Must come before parse_civil, which would take the first letter of "infinity" for a weekday
    // and refuse it.
    if (s == "infinity" || s == "-infinity") return std::string(s);
    const bool with_time = kind != PgKind::date, with_zone = kind == PgKind::timestamptz;
    auto c = parse_civil(s, with_time, with_zone, style);
    if (!c) return std::move(c).take_error();
    std::int64_t days = days_from_civil(c->year, static_cast<unsigned>(c->month), static_cast<unsigned>(c->day));
    if (kind == PgKind::date) {
        std::string out;
        append_pg_date(out, days);
        return out;
    }
    // Subtracting the eastward offset gives UTC: 07:05:00+01 becomes 06:05:00. Working on the
    // total lets the shift cross midnight, a month or a year. Without a zone the offset is 0.
    std::int64_t secs = days * 86400 + c->hour * 3600 + c->minute * 60 + c->second - c->offset;
    return pg_timestamp_text(secs, c->nanos, with_zone);
}

Result<std::string> bytea_bytes(std::string_view s) {
    // The two output styles cannot be confused: the escape style doubles a backslash, so its text
    // never starts with a single one followed by x.
    if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
        std::string out;
        out.reserve((s.size() - 2) / 2);
        for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
            int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
            if (hi < 0 || lo < 0) return fail("invalid bytea text");
            out += static_cast<char>(hi * 16 + lo);
        }
        // The prefix is two characters long, so an odd total means half a byte is left over, which
        // the loop above stops short of.
        if (s.size() % 2) return fail("invalid bytea text");
        return out;
    }
    // The "escape" output style.
    std::string z(s);
    // libpq reads up to a NUL terminator, which a string_view does not promise, hence the copy.
    // The length comes back through n because the bytes themselves may hold zeros.
    std::size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(z.c_str()), &n);
    if (!raw) return fail("invalid bytea text");
    std::string out(reinterpret_cast<char*>(raw), n);
    // The buffer was allocated by libpq and has to be released with libpq's own function.
    PQfreemem(raw);
    return out;
}

template <class T>
bool parse_int(std::string_view s, T& v) {
    // The whole text must be the number: from_chars stops quietly at the first foreign character,
    // so the end pointer is compared too.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Server text of a float: "NaN", "Infinity" and "-Infinity" have no JSON form.
template <class T>
Result<Cell> float_cell(std::string_view s, int index) {
    if (s == "NaN" || s == "Infinity" || s == "-Infinity") return Cell{};
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        // from_chars refuses subnormal results with out-of-range; strtod reads them exactly.
        std::string z(s);
        char* end = nullptr;
        double d = std::strtod(z.c_str(), &end);
        if (end != z.c_str() + z.size()) return column_error(index, "invalid floating-point text");
        // A float4 is read again as float, since the double nearest to the text need not be a
        // float value; both routes then give the same kind of number.
        if constexpr (std::is_same_v<T, float>) d = static_cast<double>(std::strtof(z.c_str(), nullptr));
        return Cell{d};
    }
    // Widening is exact but shows the float's real value: the text 0.1 of a float4 column becomes
    // about 0.100000001490116.
    return Cell{static_cast<double>(v)};
}

}  // namespace

// These numbers are the fixed OIDs of PostgreSQL's built-in types. An OID without a case becomes
// PgKind::other: its text is passed on as printed, and its binary form is handled by OID in
// convert_pg_binary.
PgKind pg_kind_of(std::uint32_t oid) {
    switch (oid) {
        case 16: return PgKind::boolean;
        case 17: return PgKind::bytea;
        case 19: case 25: case 1042: case 1043: return PgKind::text;
        case PG_OID_JSON: case PG_OID_JSONB: return PgKind::json;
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

Result<Cell> convert_pg_text(std::optional<std::string_view> text, int index, const PgColumnType& type,
                             const PgDateTexts& style) {
    // SQL null gives the empty Cell, as do NaN and the infinities of the float columns, so these
    // cannot be told apart afterwards.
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
            // Exceptions are switched off for the parse, so a bad document shows only as a
            // discarded value and must be tested before use.
            Json doc = Json::parse(s.begin(), s.end(), nullptr, false);
            if (doc.is_discarded()) return column_error(index, "invalid json document");
            return Cell{JsonDoc{std::move(doc)}};
        }
        case PgKind::int2:
        case PgKind::int4:
        case PgKind::int8: {
            // The three integer widths share one 64-bit value, and no narrower range is enforced.
            std::int64_t v;
            if (!parse_int(s, v)) return column_error(index, "invalid integer text");
            return Cell{v};
        }
        case PgKind::float4: return float_cell<float>(s, index);
        case PgKind::float8: return float_cell<double>(s, index);
        case PgKind::date:
        case PgKind::timestamp:
        case PgKind::timestamptz: {
            auto t = civil_text(s, type.kind, style);
            if (!t) return column_error(index, t.error());
            return Cell{std::move(t).value()};
        }
        case PgKind::time: return Cell{time_text(s)};
        case PgKind::uuid: return Cell{std::string(s)};  // the server prints the canonical lower-case form
        case PgKind::other:
            // Types such as numeric stay text exactly as printed, so no digits are lost. Bytes
            // that are not UTF-8 give a placeholder made of the type's name, or of its OID when
            // the name is empty.
            if (is_valid_utf8(s)) return Cell{std::string(s)};
            return Cell{"<" + (type.name.empty() ? std::to_string(type.oid) : type.name) + ">"};
    }
    return Cell{};
}

namespace {

// Big-endian integers of the binary result format.
std::uint64_t be(std::string_view s, std::size_t pos, std::size_t n) {
    std::uint64_t v = 0;
    // The cast to unsigned char matters: a byte of 0x80 or more could otherwise widen as a
    // negative number and set all the higher bits. Callers check the size beforehand.
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(s[pos + i]);
    return v;
}
std::int64_t be_signed(std::string_view s, std::size_t pos, std::size_t n) {
    std::uint64_t v = be(s, pos, n);
    // Copies the sign bit upwards for short fields: the bytes FF FE give 0xFFFE, then -2. Eight
    // bytes need no filling, and a shift by 64 would be undefined.
    if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~std::uint64_t{0} << (8 * n);
    return static_cast<std::int64_t>(v);
}

// Days from 1970-01-01 to 2000-01-01, where the binary dates and timestamps count from.
constexpr std::int64_t PG_EPOCH_DAYS = 10957;
constexpr std::int64_t MICROS_PER_DAY = 86400000000;

std::string hex_group(std::string_view s, std::size_t from, std::size_t to) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// numeric's text, as the server prints it: base-10000 digits from the weight, dscale decimals.
Result<std::string> numeric_text(std::string_view s) {
    // The header is four 16-bit fields: digit count, weight, sign and display scale. The digits
    // follow, two bytes for each base-10000 digit.
    if (s.size() < 8) return fail("short numeric value");
    const auto ndigits = static_cast<std::size_t>(be(s, 0, 2));
    const auto weight = be_signed(s, 2, 2);
    const auto sign = be(s, 4, 2);
    const auto dscale = static_cast<int>(be(s, 6, 2));
    // With the exact length established here, digit() cannot read outside the value.
    if (s.size() != 8 + 2 * ndigits) return fail("malformed numeric value");
    if (sign == 0xC000) return std::string("NaN");
    if (sign == 0xD000) return std::string("Infinity");
    if (sign == 0xF000) return std::string("-Infinity");
    auto digit = [&](std::int64_t i) -> int {
        // The server leaves out zero digits at both ends, so a position outside the stored ones
        // counts as 0. Zero itself arrives with no digits at all.
        return i >= 0 && static_cast<std::size_t>(i) < ndigits ? static_cast<int>(be(s, 8 + 2 * static_cast<std::size_t>(i), 2)) : 0;
    };
    std::string out;
    if (sign == 0x4000) out += '-';
    // The weight is the power of 10000 of the first digit; below 0 there is no integer part and a
    // lone 0 stands in for it.
    if (weight < 0) {
        out += '0';
    } else {
        out += std::to_string(digit(0));
        // Every group after the first is padded to four places. 12345.6 arrives as 1, 2345, 6000
        // with weight 1 and scale 1, giving "1", "2345", then "." and "6".
        for (std::int64_t i = 1; i <= weight; ++i) {
            const int d = digit(i);
            char buf[5] = {char('0' + d / 1000), char('0' + d / 100 % 10), char('0' + d / 10 % 10), char('0' + d % 10), 0};
            out += buf;
        }
    }
    if (dscale > 0) {
        out += '.';
        int left = dscale;
        // For small fractions i starts below 0 and yields zero groups first: 0.00001234 has the
        // one digit 1234 at weight -2, so "0000" comes out before "1234".
        for (std::int64_t i = weight + 1; left > 0; ++i) {
            const int d = digit(i);
            const char buf[4] = {char('0' + d / 1000), char('0' + d / 100 % 10), char('0' + d / 10 % 10), char('0' + d % 10)};
            // The last group is cut at the display scale, which also keeps trailing zeros the
            // column declares.
            for (int k = 0; k < 4 && left > 0; ++k, --left) out += buf[k];
        }
    }
    return out;
}

// timetz's text, as the server prints it in every DateStyle: the clock with up to six decimals
// (trailing zeros dropped), then the offset as +HH, +HH:MM or +HH:MM:SS.
std::string timetz_text(std::int64_t micros, std::int32_t zone_west) {
    std::string out;
    const std::int64_t secs = micros / 1000000;
    put2(out, static_cast<int>(secs / 3600));
    out += ':';
    put2(out, static_cast<int>(secs / 60 % 60));
    out += ':';
    put2(out, static_cast<int>(secs % 60));
    if (auto frac = micros % 1000000; frac != 0) {
        // Adding a million and dropping the leading 1 keeps the zeros in front: 50000 microseconds
        // become "050000", then "05". The trimming loop ends because frac is not 0.
        std::string f = std::to_string(frac + 1000000).substr(1);
        while (f.back() == '0') f.pop_back();
        out += '.';
        out += f;
    }
    // The binary field counts seconds west of UTC while the text shows east, so the sign flips:
    // -19800 prints as +05:30.
    const int east = -zone_west;
    out += east >= 0 ? '+' : '-';
    int a = east < 0 ? -east : east;
    put2(out, a / 3600);
    // Seconds in the offset force the minutes out as well, even when they are 00, or the seconds
    // would be read as minutes.
    if (a % 60 != 0) {
        out += ':';
        put2(out, a / 60 % 60);
        out += ':';
        put2(out, a % 60);
    } else if (a / 60 % 60 != 0) {
        out += ':';
        put2(out, a / 60 % 60);
    }
    return out;
}

// A binary timestamp (microseconds from 2000-01-01) in the one form; the infinities as printed.
std::string binary_timestamp_text(std::int64_t micros, bool with_zone) {
    // The two extremes stand for the infinities and must be caught first; negating INT64_MIN below
    // would overflow.
    if (micros == INT64_MAX) return "infinity";
    if (micros == INT64_MIN) return "-infinity";
    // Rounds down as in pg_timestamp_text: -1 gives day -1 with 86399999999 microseconds left,
    // which is 1999-12-31 23:59:59.999999.
    std::int64_t days = micros >= 0 ? micros / MICROS_PER_DAY : -((-micros + MICROS_PER_DAY - 1) / MICROS_PER_DAY);
    const std::int64_t rest = micros - days * MICROS_PER_DAY;
    const std::int64_t secs = (days + PG_EPOCH_DAYS) * 86400 + rest / 1000000;
    return pg_timestamp_text(secs, static_cast<std::uint32_t>(rest % 1000000) * 1000, with_zone);
}

Result<Cell> binary_float(std::string_view s, bool single, int index) {
    if (s.size() != (single ? 4u : 8u)) return column_error(index, "malformed floating-point value");
    double d;
    if (single) {
        // Assembling the integer by value removes the wire's byte order; copying its bits into the
        // float then works whatever the machine's own order.
        auto bits = static_cast<std::uint32_t>(be(s, 0, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        d = static_cast<double>(f);
    } else {
        std::uint64_t bits = be(s, 0, 8);
        std::memcpy(&d, &bits, 8);
    }
    // Matches float_cell, so a NaN or infinity gives the same empty Cell in either format.
    if (!std::isfinite(d)) return Cell{};
    return Cell{d};
}

}  // namespace

// Has to agree with the two switches of convert_pg_binary: an OID added here without a case there
// ends in its "no binary reader" error.
bool pg_has_binary_reader(std::uint32_t oid) {
    if (pg_kind_of(oid) != PgKind::other) return true;
    switch (oid) {
        case PG_OID_OID: case PG_OID_UNKNOWN: case PG_OID_TIMETZ: case PG_OID_NUMERIC: return true;
        default: return false;
    }
}

bool pg_text_follows_datestyle(PgKind kind) {
    return kind == PgKind::date || kind == PgKind::timestamp || kind == PgKind::timestamptz;
}

// Takes no PgDateTexts because binary dates and timestamps do not depend on DateStyle or on the
// session's zone. Fixed-size kinds check their exact length before any byte is read.
Result<Cell> convert_pg_binary(std::optional<std::string_view> bytes, int index, const PgColumnType& type) {
    if (!bytes) return Cell{};
    std::string_view s = *bytes;
    auto sized = [&](std::size_t n) { return s.size() == n; };
    auto malformed = [&]() -> Result<Cell> { return column_error(index, "malformed binary value"); };
    switch (type.kind) {
        case PgKind::boolean:
            if (!sized(1)) return malformed();
            return Cell{s[0] != 0};
        case PgKind::bytea: return Cell{binary_cell_text(s)};
        case PgKind::text:
            if (!is_valid_utf8(s)) return column_error(index, "invalid UTF-8 in a text value");
            return Cell{std::string(s)};
        case PgKind::json: {
            // Binary jsonb is a version byte of 1 followed by the document as text. The byte is
            // removed, after which json and jsonb share the text reader and its checks.
            if (type.oid == PG_OID_JSONB) {
                if (s.empty() || s[0] != 1) return column_error(index, "unknown jsonb format version");
                s.remove_prefix(1);
            }
            return convert_pg_text(s, index, PgColumnType{PG_OID_JSON, PgKind::json, {}});
        }
        case PgKind::int2:
            if (!sized(2)) return malformed();
            return Cell{be_signed(s, 0, 2)};
        case PgKind::int4:
            if (!sized(4)) return malformed();
            return Cell{be_signed(s, 0, 4)};
        case PgKind::int8:
            if (!sized(8)) return malformed();
            return Cell{be_signed(s, 0, 8)};
        case PgKind::float4: return binary_float(s, true, index);
        case PgKind::float8: return binary_float(s, false, index);
        case PgKind::date: {
            if (!sized(4)) return malformed();
            const auto days = be_signed(s, 0, 4);
            // The extremes of the 32-bit day count are the infinities, so they are compared before
            // the shift to 1970.
            if (days == INT32_MAX) return Cell{std::string("infinity")};
            if (days == INT32_MIN) return Cell{std::string("-infinity")};
            std::string out;
            append_pg_date(out, days + PG_EPOCH_DAYS);
            return Cell{std::move(out)};
        }
        case PgKind::time: {
            if (!sized(8)) return malformed();
            const auto micros = be_signed(s, 0, 8);
            // The upper bound is inclusive because 24:00:00 is a valid time of day.
            if (micros < 0 || micros > MICROS_PER_DAY) return malformed();
            std::string out;
            append_pg_clock(out, micros / 1000000, static_cast<std::uint32_t>(micros % 1000000) * 1000);
            return Cell{std::move(out)};
        }
        case PgKind::timestamp:
        case PgKind::timestamptz:
            if (!sized(8)) return malformed();
            return Cell{binary_timestamp_text(be_signed(s, 0, 8), type.kind == PgKind::timestamptz)};
        case PgKind::uuid:
            if (!sized(16)) return malformed();
            // Groups of 4, 2, 2, 2 and 6 bytes give the usual 8-4-4-4-12 lower-case digits, the
            // same as the server's text.
            return Cell{hex_group(s, 0, 4) + '-' + hex_group(s, 4, 6) + '-' + hex_group(s, 6, 8) + '-' + hex_group(s, 8, 10) +
                        '-' + hex_group(s, 10, 16)};
        case PgKind::other: break;
    }
    switch (type.oid) {
        case PG_OID_OID:
            if (!sized(4)) return malformed();
            // Read unsigned, since an OID may exceed 2^31 - 1, and returned as text just as
            // convert_pg_text does for this type.
            return Cell{std::to_string(be(s, 0, 4))};
        case PG_OID_NUMERIC: {
            auto t = numeric_text(s);
            if (!t) return column_error(index, t.error());
            return Cell{std::move(t).value()};
        }
        case PG_OID_TIMETZ: {
            if (!sized(12)) return malformed();
            const auto micros = be_signed(s, 0, 8);
            if (micros < 0 || micros > MICROS_PER_DAY) return malformed();
            return Cell{timetz_text(micros, static_cast<std::int32_t>(be_signed(s, 8, 4)))};
        }
        case PG_OID_UNKNOWN:
            if (is_valid_utf8(s)) return Cell{std::string(s)};
            return Cell{std::string("<unknown>")};
        default: return column_error(index, "no binary reader for type " + std::to_string(type.oid));
    }
}

PgDateTexts pg_date_texts(std::string_view datestyle, std::string_view timezone) {
    PgDateTexts t;
    // Looks only at the start, since the reported value goes on with the day order, as in "ISO,
    // MDY".
    t.iso = datestyle.rfind("ISO", 0) == 0;
    // "German" alone, "SQL, DMY", "Postgres, DMY", "European"...: the server reports the order.
    t.day_first = datestyle.find("DMY") != std::string_view::npos;
    // The comparison is exact. With any other zone setting the flag keeps its value, and take_zone
    // accepts the name "UTC" only when it is set.
    for (std::string_view utc : {"UTC", "Etc/UTC", "Etc/UCT", "UCT", "Universal", "Etc/Universal", "Zulu", "Etc/Zulu"})
        if (timezone == utc) t.zone_is_utc = true;
    return t;
}

}  // namespace tessiva
