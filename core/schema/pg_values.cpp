/*
 * Turns single fields of a text-format libpq result into C++ values, or into an error that names
 * the column. The readers share one order of checks: the position exists, the column's type oid is
 * accepted, the value is not NULL where that matters, and the text parses. Because the type is
 * tested before NULL, a NULL in a column of the wrong type is reported as a type mismatch.
 */
#include "core/schema/pg_values.hpp"

#include "core/schema/cell_reads.hpp"

#include <charconv>

namespace tessiva {

namespace {

// Type oids of the built-in types the catalogue statements answer.
constexpr Oid BOOLOID = 16;
// This is PostgreSQL's one-byte "char"; char(n) has its own oid, BPCHAROID.
constexpr Oid CHAROID = 18;
constexpr Oid NAMEOID = 19;
constexpr Oid INT8OID = 20;
constexpr Oid INT2OID = 21;
constexpr Oid INT4OID = 23;
constexpr Oid TEXTOID = 25;
constexpr Oid OIDOID = 26;
constexpr Oid FLOAT4OID = 700;
constexpr Oid FLOAT8OID = 701;
constexpr Oid UNKNOWNOID = 705;
constexpr Oid BPCHAROID = 1042;
constexpr Oid VARCHAROID = 1043;
constexpr Oid CHARARRAYOID = 1002;
constexpr Oid NAMEARRAYOID = 1003;
constexpr Oid TEXTARRAYOID = 1009;
constexpr Oid BPCHARARRAYOID = 1014;
constexpr Oid VARCHARARRAYOID = 1015;

// Names a type for error messages. A type outside the list is shown by number, so 1700 becomes
// "oid 1700".
std::string type_label(Oid t) {
    switch (t) {
        case BOOLOID: return "bool";
        case CHAROID: return "\"char\"";
        case NAMEOID: return "name";
        case INT8OID: return "int8";
        case INT2OID: return "int2";
        case INT4OID: return "int4";
        case TEXTOID: return "text";
        case OIDOID: return "oid";
        case FLOAT4OID: return "float4";
        case FLOAT8OID: return "float8";
        case UNKNOWNOID: return "unknown";
        case BPCHAROID: return "bpchar";
        case VARCHAROID: return "varchar";
        case CHARARRAYOID: return "\"char\"[]";
        case NAMEARRAYOID: return "name[]";
        case TEXTARRAYOID: return "text[]";
        case BPCHARARRAYOID: return "bpchar[]";
        case VARCHARARRAYOID: return "varchar[]";
        default: return "oid " + std::to_string(t);
    }
}

bool is_text_type(Oid t) {
    return t == TEXTOID || t == NAMEOID || t == VARCHAROID || t == BPCHAROID || t == CHAROID || t == UNKNOWNOID;
}

// Holds the array forms of the types in is_text_type, except unknown, which has no entry here.
bool is_text_array_type(Oid t) {
    return t == TEXTARRAYOID || t == NAMEARRAYOID || t == VARCHARARRAYOID || t == BPCHARARRAYOID || t == CHARARRAYOID;
}

Error column_error(int col, const std::string& reason) {
    return fail("error retrieving column " + std::to_string(col) + ": " + reason);
}

Error wrong_type(int col, Oid actual, const char* wanted) {
    return column_error(col, "cannot read a value of type " + type_label(actual) + " as " + wanted);
}

// Checks the cell exists; answers its text or nullopt for NULL.
Result<std::optional<std::string_view>> raw_cell(const PGresult* r, int row, int col) {
    // These tests must come before the libpq calls: PQgetisnull answers 1 for a position out of
    // range, so a missing column would otherwise pass for a NULL.
    if (col < 0 || col >= PQnfields(r)) return column_error(col, "no such column");
    if (row < 0 || row >= PQntuples(r)) return column_error(col, "no such row");
    // PQgetvalue gives an empty string for NULL, so this test is what keeps NULL and '' apart.
    if (PQgetisnull(r, row, col)) return std::optional<std::string_view>{};
    // The view borrows memory owned by the PGresult and ends with PQclear; the text reader copies
    // it into a string before returning.
    return std::optional<std::string_view>(
        std::string_view(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))));
}

}  // namespace

Result<std::optional<std::string>> pg_read_opt_text(const PGresult* r, int row, int col) {
    ASSIGN_OR_RETURN(cell, raw_cell(r, row, col));
    Oid t = PQftype(r, col);
    if (!is_text_type(t)) return wrong_type(col, t, "text");
    // Two layers are unwrapped here: *cell is the optional inside the Result, and **cell is the
    // text itself.
    if (!*cell) return std::optional<std::string>{};
    return std::optional<std::string>(std::string(**cell));
}

// Leaves position and type checks to pg_read_opt_text and adds the rule that NULL is an error.
Result<std::string> pg_read_text(const PGresult* r, int row, int col) {
    ASSIGN_OR_RETURN(v, pg_read_opt_text(r, row, col));
    if (!*v) return column_error(col, "unexpected null value");
    return std::move(**v);
}

Result<bool> pg_read_bool(const PGresult* r, int row, int col) {
    ASSIGN_OR_RETURN(cell, raw_cell(r, row, col));
    Oid t = PQftype(r, col);
    if (t != BOOLOID) return wrong_type(col, t, "bool");
    if (!*cell) return column_error(col, "unexpected null value");
    if (**cell == "t") return true;
    if (**cell == "f") return false;
    return column_error(col, "invalid boolean value");
}

Result<std::int64_t> pg_read_int64(const PGresult* r, int row, int col) {
    ASSIGN_OR_RETURN(cell, raw_cell(r, row, col));
    Oid t = PQftype(r, col);
    // No widening is done: an int4 or int2 column fails even though its values would fit, so a
    // statement has to cast to bigint.
    if (t != INT8OID) return wrong_type(col, t, "int8");
    if (!*cell) return column_error(col, "unexpected null value");
    std::string_view s = **cell;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it can't use, so "12x" gives 12 with end at the x,
    // and the end test rejects it. The ec test covers empty text and numbers beyond 64 signed
    // bits.
    if (ec != std::errc{} || end != s.data() + s.size()) return column_error(col, "invalid integer value");
    return v;
}

Result<std::vector<std::string>> pg_read_text_array(const PGresult* r, int row, int col) {
    ASSIGN_OR_RETURN(cell, raw_cell(r, row, col));
    Oid t = PQftype(r, col);
    if (!is_text_array_type(t)) return wrong_type(col, t, "text[]");
    if (!*cell) return column_error(col, "unexpected null value");
    auto parsed = parse_pg_text_array(**cell);
    if (!parsed) return column_error(col, parsed.error());
    std::vector<std::string> out;
    out.reserve(parsed->size());
    for (auto& e : *parsed) {
        // The parser keeps NULL elements as nullopt; one of them fails the whole array, so no
        // shortened list is returned.
        if (!e) return column_error(col, "unexpected null array element");
        out.push_back(std::move(*e));
    }
    return out;
}

}  // namespace tessiva
