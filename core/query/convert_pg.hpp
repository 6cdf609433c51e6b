#pragma once
// PostgreSQL cell conversion: text-format result values to Cells by the column's type. Date and
// time values are read in the ISO output style; pg_iso_datestyle_begin/end put a session into
// that style for one statement (whatever DateStyle the user SET), and timestamptz values are
// moved to UTC from the offset the server prints, so TimeZone does not matter.
#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/cell.hpp"
#include "platform/pg/pg_client.hpp"

namespace tessiva {

// The forms a PostgreSQL column can take; `other` travels as the server's text.
enum class PgKind { boolean, bytea, text, json, int2, int4, int8, float4, float8, date, time, timestamp, timestamptz, uuid, other };

struct PgColumnType {
    Oid oid = 0;
    PgKind kind = PgKind::other;
    std::string name;  // pg_type.typname; needed only for the "<name>" placeholder (pg_fill_type_names)
};

// The kind of a type OID.
PgKind pg_kind_of(Oid oid);
// The types of a (described or executed) result's columns, without names.
std::vector<PgColumnType> pg_column_types(const PGresult* r);
// Whether some cell of `r` needs its column's type name (a non-text-kind value that is not UTF-8).
bool pg_needs_type_names(const PGresult* r, const std::vector<PgColumnType>& types);
// Fills `name` of every `other` column from pg_type (one catalogue query; blocking).
Result<void> pg_fill_type_names(const PostgresClient& c, std::vector<PgColumnType>& types);

// Converts one text-format value (nullopt = SQL NULL) of column `index` (0-based). Fails only for
// a value that cannot be decoded: "error retrieving column " + index + ": " + reason.
Result<Cell> convert_pg_text(std::optional<std::string_view> text, int index, const PgColumnType& type);
// The same for cell (row, index) of a text-format result.
Result<Cell> convert_pg_value(const PGresult* r, int row, int index, const PgColumnType& type);

// What pg_iso_datestyle_begin changed: the DateStyle to put back, if any.
struct PgDateStyleRestore {
    std::optional<std::string> original;  // e.g. "SQL, DMY"
    std::string set_to;                   // what we set, e.g. "ISO, DMY"
};
// Blocking: when the session's DateStyle is not ISO, sets "ISO, <its field order>" (the order
// keeps the user's reading of date input). A failed SET is ignored (the statement then fails on
// its own, or its dates travel as the server prints them). Run before preparing the statement.
PgDateStyleRestore pg_iso_datestyle_begin(const PostgresClient& c);
// Blocking: puts the original DateStyle back unless the statement itself changed DateStyle.
void pg_iso_datestyle_end(const PostgresClient& c, const PgDateStyleRestore& r);

}  // namespace tessiva
