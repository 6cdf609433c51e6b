// Reading libpq results: parameters in, column descriptions and rows of Cells out.
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "base/utf8.hpp"
#include "platform/pg/pg_c.hpp"

namespace tessiva {

// Maps JSON null to no value at all, which stays distinct from the string "null". A string goes as
// its bare characters, without JSON quotes; numbers, arrays and objects fall to the default and go
// as their JSON text, so 42 becomes the text 42.
PgParam pg_param_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return std::nullopt;
        case Json::value_t::boolean: return std::string(v.get<bool>() ? "true" : "false");
        case Json::value_t::string: return v.get<std::string>();
        default: return to_json_text(v);
    }
}

std::vector<PgParam> pg_param_texts(const std::vector<Json>& values) {
    std::vector<PgParam> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(pg_param_text(v));
    return out;
}

// libpq reads a text-format parameter as a C string, so whatever follows a NUL byte would be cut
// off without an error. Null parameters have no bytes to check.
bool pg_params_have_nul(const std::vector<PgParam>& params) {
    for (const auto& p : params)
        if (p && pg_has_nul(*p)) return true;
    return false;
}

std::vector<std::string> pg_column_names(const PGresult* r) {
    std::vector<std::string> names;
    const int n = PQnfields(r);
    names.reserve(static_cast<std::size_t>(n));
    // The names are copied out of the result, so a caller may clear it and still use them, as
    // pg_copy_rows does.
    for (int i = 0; i < n; ++i) names.emplace_back(PQfname(r, i));
    return names;
}

std::vector<PgColumnType> pg_column_types(const PGresult* r) {
    std::vector<PgColumnType> out;
    int n = PQnfields(r);
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Oid oid = PQftype(r, i);
        // The type name starts empty; pg_fill_type_names sets it later, and only for columns of
        // kind other.
        out.push_back(PgColumnType{oid, pg_kind_of(oid), {}});
    }
    return out;
}

// Scans only columns of kind other that still lack a name, and stops at the first non-null value
// that is not valid UTF-8. A result without rows needs no names.
bool pg_needs_type_names(const PGresult* r, const std::vector<PgColumnType>& types) {
    int rows = PQntuples(r);
    for (std::size_t c = 0; c < types.size(); ++c) {
        if (types[c].kind != PgKind::other || !types[c].name.empty()) continue;
        int col = static_cast<int>(c);
        for (int row = 0; row < rows; ++row) {
            if (PQgetisnull(r, row, col)) continue;
            if (!is_valid_utf8(std::string_view(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)))))
                return true;
        }
    }
    return false;
}

// Looks up all the names in one query, or sends none when no column is of kind other. The set
// drops repeated types and orders the rest: OIDs 16400, 16388 and 16400 give {16388,16400}. A type
// the catalogue does not return keeps its empty name.
Result<void> pg_fill_type_names(const PostgresClient& c, std::vector<PgColumnType>& types) {
    std::set<std::uint32_t> wanted;
    for (const auto& t : types)
        if (t.kind == PgKind::other) wanted.insert(t.oid);
    if (wanted.empty()) return {};
    std::string arr = "{";
    for (auto o : wanted) {
        if (arr.size() > 1) arr += ',';
        arr += std::to_string(o);
    }
    arr += '}';
    auto r = pg_exec(c, "SELECT oid::int8, typname::text FROM pg_catalog.pg_type WHERE oid = ANY($1::oid[])", {arr});
    if (!r) return std::move(r).take_error();
    const PGresult* res = r->get();
    for (int i = 0; i < PQntuples(res); ++i) {
        auto oid = static_cast<std::uint32_t>(std::strtoull(PQgetvalue(res, i, 0), nullptr, 10));
        // No early exit here: several columns may share one type, and each needs the name.
        for (auto& t : types)
            if (t.oid == oid && t.kind == PgKind::other) t.name = PQgetvalue(res, i, 1);
    }
    return {};
}

// Texts are keyed by row * width + col, the same formula pg_server_texts stores them under: with
// width 3, row 2 and column 1 give key 7. Null means no text was fetched, and pg_row_cells then
// uses the binary reader.
const std::string* PgServerTexts::find(int row, int col) const {
    auto it = texts.find(static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(col));
    return it == texts.end() ? nullptr : &it->second;
}

// Sends values back as binary parameters and has the server cast them to text, so `r` must be a
// binary result and `rows` no more than it holds. NULLs and columns with a binary reader are left
// out. An error in one chunk discards the texts of the earlier ones.
Result<PgServerTexts> pg_server_texts(const PostgresClient& c, const PGresult* r, const std::vector<PgColumnType>& types,
                                      int rows) {
    PgServerTexts out;
    out.width = PQnfields(r);
    // Every value still to be read, in order; sent back in chunks well inside the protocol's
    // parameter limit and a select list's width.
    struct Wanted {
        int row, col;
    };
    std::vector<Wanted> wanted;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < out.width && col < static_cast<int>(types.size()); ++col)
            if (!pg_has_binary_reader(types[static_cast<std::size_t>(col)].oid) && !PQgetisnull(r, row, col))
                wanted.push_back({row, col});
    constexpr std::size_t chunk = 1000;
    // Held over all chunks, so no other statement gets in between. The mutex is not recursive: the
    // caller must not already hold it.
    std::lock_guard lk(c.session->io);
    for (std::size_t from = 0; from < wanted.size(); from += chunk) {
        // The last chunk takes what is left: 2500 values go as 1000, 1000 and 500.
        const std::size_t n = std::min(chunk, wanted.size() - from);
        std::string sql = "SELECT ";
        std::vector<Oid> oids(n);
        std::vector<const char*> values(n);
        std::vector<int> lengths(n), formats(n, 1);
        for (std::size_t i = 0; i < n; ++i) {
            const Wanted& w = wanted[from + i];
            if (i) sql += ", ";
            sql += "$" + std::to_string(i + 1) + "::pg_catalog.text";
            // The declared type makes the server decode the bytes as what they are; left open, the
            // cast would make it take the parameter for text.
            oids[i] = types[static_cast<std::size_t>(w.col)].oid;
            // Points into `r` without copying, so `r` must stay alive until the query returns.
            values[i] = PQgetvalue(r, w.row, w.col);
            lengths[i] = PQgetlength(r, w.row, w.col);
        }
        if (auto ready = pg_ready_locked(*c.session); !ready) return std::move(ready).take_error();
        PGconn* conn = c.session->conn;
        PgResultPtr back(PQexecParams(conn, sql.c_str(), static_cast<int>(n), oids.data(), values.data(), lengths.data(),
                                      formats.data(), 0));
        if (!back || PQresultStatus(back.get()) != PGRES_TUPLES_OK || PQntuples(back.get()) != 1) {
            const Wanted& w = wanted[from];
            return fail("error retrieving column " + std::to_string(w.col) + ": " + pg_error_text(back.get(), conn));
        }
        // The answer is one row whose column i belongs to wanted[from + i].
        for (std::size_t i = 0; i < n; ++i) {
            const Wanted& w = wanted[from + i];
            out.texts.emplace(static_cast<std::size_t>(w.row) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(w.col),
                              std::string(PQgetvalue(back.get(), 0, static_cast<int>(i)),
                                          static_cast<std::size_t>(PQgetlength(back.get(), 0, static_cast<int>(i)))));
        }
    }
    return out;
}

// Refills `out` for one row, so a caller can reuse the same vector from row to row. On an error it
// holds only the cells before the failing column.
Result<void> pg_row_cells(const PGresult* r, int row, const std::vector<PgColumnType>& types, std::vector<Cell>& out,
                          const PgDateTexts& style, const PgServerTexts* server_texts) {
    int width = PQnfields(r);
    if (width > static_cast<int>(types.size())) width = static_cast<int>(types.size());
    out.clear();
    out.reserve(static_cast<std::size_t>(width));
    // libpq gives all columns of a result one format.
    const bool binary = PQbinaryTuples(r) == 1;
    auto binary_cell = [&](std::optional<std::string_view> value, int col, const PgColumnType& type) {
        const std::string* text = server_texts && value ? server_texts->find(row, col) : nullptr;
        return text ? convert_pg_text(std::string_view(*text), col, type, style) : convert_pg_binary(value, col, type);
    };
    for (int col = 0; col < width; ++col) {
        // PQgetvalue gives an empty string for NULL too, so NULL is told apart first: nullopt for
        // NULL, a zero-length view for an empty value.
        std::optional<std::string_view> value;
        if (!PQgetisnull(r, row, col))
            value = std::string_view(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
        const auto& type = types[static_cast<std::size_t>(col)];
        auto cell = !binary ? convert_pg_text(value, col, type, style) : binary_cell(value, col, type);
        if (!cell) return std::move(cell).take_error();
        out.push_back(std::move(cell.value()));
    }
    return {};
}

// Reads the settings libpq already tracks, without asking the server. PQparameterStatus returns
// null for a setting it does not know, hence the fallbacks.
PgDateTexts pg_date_texts_of(const PGconn* conn) {
    const char* style = PQparameterStatus(conn, "DateStyle");
    const char* zone = PQparameterStatus(conn, "TimeZone");
    return pg_date_texts(style ? style : "ISO", zone ? zone : "");
}

}  // namespace tessiva
