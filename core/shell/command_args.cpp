/*
 * Decodes the JSON arguments of a named command into that command's typed argument struct.
 * decode_args picks the field list fields_of<Args> and unpacks it into decode_fields, which calls
 * read_field for each entry in list order. read_field looks up the key, has the entry's kind check
 * and convert the value, and stores it through a member pointer. The first failure stops the
 * decoding and becomes one invalid_argument error naming the key and the command. Keys that are
 * not in the list are ignored.
 */
#include "core/shell/command_args.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

namespace tessiva {

// Fixes the wording to the one for command arguments, so the error texts below describe values in
// the same terms.
std::string describe_json(const Json& v) { return describe_json(v, COMMAND_ARG_WORDS); }

namespace {

// Every C interface below (libpq, SQLite, file paths) stops at a NUL byte, so a text holding one
// would run something shorter than what was sent: such texts are refused before anything runs.
constexpr const char* NUL_REASON = "invalid value: text contains a NUL character";
// The search covers the view's full length, so a NUL in the middle of the text is found, where a C
// string function would stop at it.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Shared form for a value of the wrong JSON type; values of the right type but out of range or
// holding a NUL say "invalid value" instead.
Error wrong_type(const Json& v, std::string_view expected) {
    return fail("invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}

// The kinds of argument value: each reads one present JSON value into its member's type, or
// names why it cannot.
struct Text {
    static Result<std::string> read(const Json& v) {
        if (!v.is_string()) return wrong_type(v, "a string");
        // The type test above must come first, because get_ref to a string is valid only on a
        // string value.
        if (has_nul(v.get_ref<const std::string&>())) return fail(NUL_REASON);
        return v.get<std::string>();
    }
};

// JSON integers only (no fraction, no exponent), within signed 64 bits.
struct Integer {
    static Result<std::int64_t> read(const Json& v) {
        // The JSON library reports is_number_integer for signed and unsigned storage alike, so
        // this line takes the signed ones, which always fit. What is neither signed nor unsigned,
        // such as 1.0 or "1", fails on the next line.
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
        if (!v.is_number_unsigned()) return wrong_type(v, "i64");
        auto u = v.get<std::uint64_t>();
        // The comparison is made in unsigned arithmetic, before the cast. 9223372036854775807
        // passes and 9223372036854775808 is refused, where a cast alone would turn it negative.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("invalid value: integer `" + v.dump() + "`, expected i64");
        return static_cast<std::int64_t>(u);
    }
};

struct Flag {
    static Result<bool> read(const Json& v) {
        if (!v.is_boolean()) return wrong_type(v, "a boolean");
        return v.get<bool>();
    }
};

struct Byte {
    static Result<std::uint8_t> read(const Json& v) {
        if (!v.is_number_integer()) return wrong_type(v, "u8");
        // Each storage form is compared in its own type, so a large unsigned number is not first
        // squeezed into a signed one. 0 and 255 pass, -1 and 256 are "invalid value", and 1.5 has
        // already failed as "invalid type".
        bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 255
                                           : (v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255);
        if (!fits) return fail("invalid value: integer `" + v.dump() + "`, expected u8");
        return static_cast<std::uint8_t>(v.get<std::int64_t>());
    }
};

// Any JSON value, null included.
struct AnyValue {
    // A null gets here when the field is required, since read_field treats null as left out just
    // for optional fields.
    static Result<Json> read(const Json& v) { return v; }
};

// A JSON object whose member names hold no NUL.
struct Map {
    static Result<Json> read(const Json& v) {
        if (!v.is_object()) return wrong_type(v, "a map");
        for (const auto& [name, value] : v.items()) {
            (void)value;
            if (has_nul(name)) return fail(NUL_REASON);
        }
        return v;
    }
};

// A JSON array whose elements are arrays.
struct Rows {
    // An empty array passes. The error describes the offending element, not the whole value, and
    // the cells inside a row are not looked at.
    static Result<Json> read(const Json& v) {
        if (!v.is_array()) return wrong_type(v, "a sequence");
        for (const auto& e : v)
            if (!e.is_array()) return wrong_type(e, "a sequence");
        return v;
    }
};

struct Texts {
    static Result<std::vector<std::string>> read(const Json& v) {
        if (!v.is_array()) return wrong_type(v, "a sequence");
        std::vector<std::string> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            // Going through Text::read applies the same string and NUL rules to each element; the
            // first bad one fails the whole list.
            auto text = Text::read(e);
            if (!text) return std::move(text).take_error();
            out.push_back(std::move(*text));
        }
        return out;
    }
};

// A connection's settings in the page's form, none of its texts holding a NUL.
struct Connection {
    static Result<ConnectionPayload> read(const Json& v) {
        auto r = decode_connection_payload(v);
        // A decoding failure is passed on with its own text; the NUL test needs a decoded payload.
        if (!r) return r;
        const ConnectionPayload& p = *r;
        // The id is an optional and cannot join this list of string pointers, so it is tested
        // beside them.
        for (const std::string* text : {&p.name, &p.host, &p.database, &p.user, &p.password})
            if (has_nul(*text) || (p.id && has_nul(*p.id))) return fail(NUL_REASON);
        return r;
    }
};

// The two constants below keep the field lists short. In this namespace a bare `optional`
// therefore means the Need value, and the library type has to be written std::optional.
enum class Need { required, optional };
constexpr Need required = Need::required;
constexpr Need optional = Need::optional;

// One argument: its key, the member it fills, whether it may be left out, and its kind.
template <class Args, class Member, class Kind>
struct Field {
    // A view, not a copy: the key must outlive the field, as the string literals in the lists do.
    std::string_view key;
    Member Args::*member;
    Need need;
    // Carries no data; its type selects the static read function.
    Kind kind;
};

// Lets the lists write Field{"sql", &RunQueryArgs::sql, required, Text{}} and have the struct,
// member and kind types deduced.
template <class Args, class Member, class Kind>
Field(std::string_view, Member Args::*, Need, Kind) -> Field<Args, Member, Kind>;

// Reads one field into `out`; returns the failure text without its "invalid args" frame.
template <class Args, class Member, class Kind>
std::optional<std::string> read_field(const Json& args, Args& out, const Field<Args, Member, Kind>& f) {
    // This test runs once per field, so a non-object is reported under the first key of the list,
    // and a command with no fields accepts any value.
    if (!args.is_object()) return "invalid type: " + describe_json(args) + ", expected a map of arguments";
    auto it = args.find(f.key);
    // An optional field may be absent or null, and its member then keeps its initial value. A
    // required field that is null goes on to its kind: Text refuses it, AnyValue accepts it. In
    // this branch a required field can therefore only be a missing key.
    if (it == args.end() || (f.need == optional && it->is_null())) {
        if (f.need == required) return "missing required key " + std::string(f.key);
        return std::nullopt;
    }
    auto value = Kind::read(*it);
    if (!value) return value.error();
    // A plain assignment, so the member's type may differ from the kind's result as long as it
    // accepts it.
    out.*f.member = std::move(*value);
    return std::nullopt;
}

// The one decoder: reads `fields` in order and stops at the first failure.
template <class Args, class... Fields>
Result<Args> decode_fields(std::string_view command, const Json& args, const Fields&... fields) {
    // Value-initialised, so members whose optional fields are left out hold their defaults and not
    // indeterminate values.
    Args out{};
    std::optional<std::string> reason;
    std::string_view failed_key;
    // The comma fold below visits the fields from left to right and cannot be broken off, so
    // `step` does nothing once a reason is set. That keeps the first failure and its key.
    auto step = [&](const auto& f) {
        if (reason) return;
        if ((reason = read_field(args, out, f))) failed_key = f.key;
    };
    (step(fields), ...);
    // If command "c" lacks its sql key, the text reads: invalid args `sql` for command `c`:
    // missing required key sql.
    if (reason)
        return fail(ErrorKind::invalid_argument, "invalid args `" + std::string(failed_key) + "` for command `" +
                                                     std::string(command) + "`: " + *reason);
    return out;
}

// The field list of each argument struct, in decoding order.
template <class Args>
constexpr auto fields_of = nullptr;  // no list: decode_args<Args> does not compile

// With an empty list no field is read, so the arguments are not inspected at all.
template <>
constexpr auto fields_of<NoArgs> = std::tuple{};

template <>
constexpr auto fields_of<ConnectionIdArgs> = std::tuple{Field{"connectionId", &ConnectionIdArgs::connection_id, required, Text{}}};

// Same kind as the save command below but under another key; the keys are matched exactly, so the
// two are not interchangeable.
template <>
constexpr auto fields_of<TestConnectionArgs> = std::tuple{Field{"config", &TestConnectionArgs::config, required, Connection{}}};

template <>
constexpr auto fields_of<SaveConnectionArgs> = std::tuple{Field{"payload", &SaveConnectionArgs::payload, required, Connection{}}};

// List order decides which error is reported: with both connectionId and sql missing, connectionId
// is named. A limit or offset sent as null counts as left out.
template <>
constexpr auto fields_of<RunQueryArgs> = std::tuple{
    Field{"connectionId", &RunQueryArgs::connection_id, required, Text{}},
    Field{"sql", &RunQueryArgs::sql, required, Text{}},
    Field{"limit", &RunQueryArgs::limit, optional, Integer{}},
    Field{"offset", &RunQueryArgs::offset, optional, Integer{}},
    Field{"queryToken", &RunQueryArgs::query_token, required, Text{}},
};

// A limit or offset sent here is ignored, as neither is listed.
template <>
constexpr auto fields_of<RunQueryAllArgs> = std::tuple{
    Field{"connectionId", &RunQueryAllArgs::connection_id, required, Text{}},
    Field{"sql", &RunQueryAllArgs::sql, required, Text{}},
    Field{"queryToken", &RunQueryAllArgs::query_token, required, Text{}},
};

template <>
constexpr auto fields_of<CancelQueryArgs> = std::tuple{
    Field{"connectionId", &CancelQueryArgs::connection_id, required, Text{}},
    Field{"queryToken", &CancelQueryArgs::query_token, required, Text{}},
};

// An empty object passes for `values`; null or an array is refused.
template <>
constexpr auto fields_of<InsertRowArgs> = std::tuple{
    Field{"connectionId", &InsertRowArgs::connection_id, required, Text{}},
    Field{"schema", &InsertRowArgs::schema, required, Text{}},
    Field{"table", &InsertRowArgs::table, required, Text{}},
    Field{"values", &InsertRowArgs::values, required, Map{}},
};

// primaryKeyValue and newValue are required but take any value, so an explicit null is accepted
// while a forgotten key is an error. The two cases cannot be confused.
template <>
constexpr auto fields_of<UpdateRowArgs> = std::tuple{
    Field{"connectionId", &UpdateRowArgs::connection_id, required, Text{}},
    Field{"schema", &UpdateRowArgs::schema, required, Text{}},
    Field{"table", &UpdateRowArgs::table, required, Text{}},
    Field{"primaryKeyColumn", &UpdateRowArgs::primary_key_column, required, Text{}},
    Field{"primaryKeyValue", &UpdateRowArgs::primary_key_value, required, AnyValue{}},
    Field{"column", &UpdateRowArgs::column, required, Text{}},
    Field{"newValue", &UpdateRowArgs::new_value, required, AnyValue{}},
};

template <>
constexpr auto fields_of<DeleteRowArgs> = std::tuple{
    Field{"connectionId", &DeleteRowArgs::connection_id, required, Text{}},
    Field{"schema", &DeleteRowArgs::schema, required, Text{}},
    Field{"table", &DeleteRowArgs::table, required, Text{}},
    Field{"primaryKeyColumn", &DeleteRowArgs::primary_key_column, required, Text{}},
    Field{"primaryKeyValue", &DeleteRowArgs::primary_key_value, required, AnyValue{}},
};

// Rows are checked before columns and path, so a malformed row is the error reported when several
// arguments are bad.
template <>
constexpr auto fields_of<ExportCsvArgs> = std::tuple{
    Field{"rows", &ExportCsvArgs::rows, required, Rows{}},
    Field{"columns", &ExportCsvArgs::columns, required, Texts{}},
    Field{"path", &ExportCsvArgs::path, required, Text{}},
};

// includeHeaders has no default and must be true or false; the three fields after it may be absent
// or null.
template <>
constexpr auto fields_of<ExportCsvChunkedArgs> = std::tuple{
    Field{"connectionId", &ExportCsvChunkedArgs::connection_id, required, Text{}},
    Field{"sql", &ExportCsvChunkedArgs::sql, required, Text{}},
    Field{"path", &ExportCsvChunkedArgs::path, required, Text{}},
    Field{"includeHeaders", &ExportCsvChunkedArgs::include_headers, required, Flag{}},
    Field{"totalRows", &ExportCsvChunkedArgs::total_rows, optional, Integer{}},
    Field{"exportId", &ExportCsvChunkedArgs::export_id, optional, Text{}},
    Field{"tableName", &ExportCsvChunkedArgs::table_name, optional, Text{}},
};

// An empty string passes for any of these; an absent or null one does not.
template <>
constexpr auto fields_of<TableArgs> = std::tuple{
    Field{"connectionId", &TableArgs::connection_id, required, Text{}},
    Field{"schema", &TableArgs::schema, required, Text{}},
    Field{"table", &TableArgs::table, required, Text{}},
};

template <>
constexpr auto fields_of<RowCountArgs> = std::tuple{
    Field{"connectionId", &RowCountArgs::connection_id, required, Text{}},
    Field{"schema", &RowCountArgs::schema, required, Text{}},
    Field{"table", &RowCountArgs::table, required, Text{}},
    Field{"exact", &RowCountArgs::exact, optional, Flag{}},
};

// Byte limits depth to 0 to 255 and sets no tighter bound.
template <>
constexpr auto fields_of<RelationshipsArgs> = std::tuple{
    Field{"connectionId", &RelationshipsArgs::connection_id, required, Text{}},
    Field{"schema", &RelationshipsArgs::schema, required, Text{}},
    Field{"table", &RelationshipsArgs::table, required, Text{}},
    Field{"includeInbound", &RelationshipsArgs::include_inbound, required, Flag{}},
    Field{"depth", &RelationshipsArgs::depth, required, Byte{}},
};

}  // namespace

// std::apply spreads the tuple into separate arguments, which lets decode_fields handle entries of
// different Field types without a common base.
template <class Args>
Result<Args> decode_args(std::string_view command, const Json& args) {
    return std::apply([&](const auto&... fields) { return decode_fields<Args>(command, args, fields...); }, fields_of<Args>);
}

// The template body is in this source file, so other translation units link against these
// instantiations. A new argument struct needs a fields_of list above and a line here, or its
// callers do not link.
template Result<NoArgs> decode_args<NoArgs>(std::string_view, const Json&);
template Result<ConnectionIdArgs> decode_args<ConnectionIdArgs>(std::string_view, const Json&);
template Result<TestConnectionArgs> decode_args<TestConnectionArgs>(std::string_view, const Json&);
template Result<SaveConnectionArgs> decode_args<SaveConnectionArgs>(std::string_view, const Json&);
template Result<RunQueryArgs> decode_args<RunQueryArgs>(std::string_view, const Json&);
template Result<RunQueryAllArgs> decode_args<RunQueryAllArgs>(std::string_view, const Json&);
template Result<CancelQueryArgs> decode_args<CancelQueryArgs>(std::string_view, const Json&);
template Result<InsertRowArgs> decode_args<InsertRowArgs>(std::string_view, const Json&);
template Result<UpdateRowArgs> decode_args<UpdateRowArgs>(std::string_view, const Json&);
template Result<DeleteRowArgs> decode_args<DeleteRowArgs>(std::string_view, const Json&);
template Result<ExportCsvArgs> decode_args<ExportCsvArgs>(std::string_view, const Json&);
template Result<ExportCsvChunkedArgs> decode_args<ExportCsvChunkedArgs>(std::string_view, const Json&);
template Result<TableArgs> decode_args<TableArgs>(std::string_view, const Json&);
template Result<RowCountArgs> decode_args<RowCountArgs>(std::string_view, const Json&);
template Result<RelationshipsArgs> decode_args<RelationshipsArgs>(std::string_view, const Json&);

}  // namespace tessiva
