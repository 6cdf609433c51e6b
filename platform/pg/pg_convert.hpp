#pragma once
// PostgreSQL cell conversion: text-format result values to Cells by the column's type. Date and
// time values are read in the ISO output style (the runner puts the session into it for each
// statement), and timestamptz values are moved to UTC from the offset the server prints, so
// TimeZone does not matter.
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

// The kind of a type OID.
PgKind pg_kind_of(std::uint32_t oid);

// Converts one text-format value (nullopt = SQL NULL) of column `index` (0-based). Fails only for
// a value that cannot be decoded: "error retrieving column " + index + ": " + reason.
Result<Cell> convert_pg_text(std::optional<std::string_view> text, int index, const PgColumnType& type);

// The DateStyle to set so dates and times print in the ISO style while keeping the field order of
// `current` (which keeps the user's reading of date input); nullopt when `current` is ISO already.
std::optional<std::string> pg_iso_datestyle_for(std::string_view current);

}  // namespace tessiva
