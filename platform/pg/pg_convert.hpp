#pragma once
// PostgreSQL cell conversion: result values, in the text or the binary result format, to Cells
// by the column's type. The session's settings are the user's and are never changed for our sake:
// binary values do not depend on them; date and time texts are read in whatever DateStyle the
// server printed them (an exact reading or the converter's error, never a guess), and
// timestamptz values are moved to UTC, so TimeZone does not matter either.
//
// Dates, timestamps and timestamptz values come out in one form for every year: "%Y-%m-%d",
// "%Y-%m-%d %H:%M:%S%.f" and RFC 3339 in UTC with "+00:00". Years 0 (1 BC) to 9999 have four
// digits; other years are the extended ISO 8601 years with their sign and at least four digits
// ("-0099-01-01T00:00:00+00:00" is 100 BC, "+205000-07-10"). The infinities stay "infinity" and
// "-infinity".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cell.hpp"
#include "base/result.hpp"

namespace tessiva {

// The forms a PostgreSQL column can take; `other` travels as the server's text.
enum class PgKind { boolean, bytea, text, json, int2, int4, int8, float4, float8, date, time, timestamp, timestamptz, uuid, other };

struct PgColumnType {
    std::uint32_t oid = 0;  // the type's OID
    PgKind kind = PgKind::other;
    std::string name;  // pg_type.typname; needed only for the "<name>" placeholder
};

// Type OIDs that the readers name.
inline constexpr std::uint32_t PG_OID_OID = 26, PG_OID_JSON = 114, PG_OID_UNKNOWN = 705, PG_OID_TIMETZ = 1266,
                               PG_OID_NUMERIC = 1700, PG_OID_JSONB = 3802;

// What the session reports (ParameterStatus) that the reading of date texts needs.
struct PgDateTexts {
    bool iso = true;          // DateStyle prints ISO texts
    bool day_first = false;   // SQL and Postgres dates print the day before the month
    bool zone_is_utc = false; // TimeZone is UTC, so a printed "UTC" is an exact offset
};
// From the reported DateStyle and TimeZone.
PgDateTexts pg_date_texts(std::string_view datestyle, std::string_view timezone);

// The kind of a type OID.
PgKind pg_kind_of(std::uint32_t oid);

// Converts one text-format value (nullopt = SQL NULL) of column `index` (0-based). Fails only for
// a value that cannot be decoded: "error retrieving column " + index + ": " + reason.
// Date texts are read in any DateStyle; a timestamptz whose zone is printed as a name (other than
// "UTC" in a UTC session) has no exact reading and fails.
Result<Cell> convert_pg_text(std::optional<std::string_view> text, int index, const PgColumnType& type,
                             const PgDateTexts& style = {});

// Whether convert_pg_binary reads the type: every kind with a form of its own, and oid, numeric,
// timetz and unknown, whose texts come out exactly as the server prints them.
bool pg_has_binary_reader(std::uint32_t oid);
// Whether the server's text of the kind follows DateStyle (date, timestamp, timestamptz).
bool pg_text_follows_datestyle(PgKind kind);
// Converts one binary-format value to the very Cell convert_pg_text gives for its text; a value
// of a type without a binary reader, or malformed, fails like convert_pg_text.
Result<Cell> convert_pg_binary(std::optional<std::string_view> bytes, int index, const PgColumnType& type);

// The one text form of dates and timestamps: a year (four digits for 0..9999, else signed
// extended), a date from days since 1970-01-01, a clock, and a timestamp from seconds since
// 1970-01-01 (with_zone: RFC 3339 in UTC).
void append_pg_year(std::string& out, std::int64_t year);
void append_pg_date(std::string& out, std::int64_t days);
void append_pg_clock(std::string& out, std::int64_t secs_of_day, std::uint32_t nanos);
std::string pg_timestamp_text(std::int64_t unix_secs, std::uint32_t nanos, bool with_zone);

}  // namespace tessiva
