/*
 * Turns the JSON arguments of a command into its typed struct, or into one error text naming the
 * key at fault. Apart from the one for NoArgs, a decoder builds an ArgReader and reads its keys
 * one after another; the typed readers find the value through get and then check its type
 * themselves. Failures are not returned on the spot: reject stores the first one in error_, later
 * reads yield filler values, and finish consults status before handing the struct out. The order
 * of the reads therefore decides which of several bad arguments is reported.
 */
#include "core/shell/command_args.hpp"

#include <limits>

namespace tessiva {

std::string describe_json(const Json& v) { return describe_json(v, COMMAND_ARG_WORDS); }

// The pointer leads into args_, so it holds only while the caller's JSON lives unchanged. Null
// means either that a failure is stored or that an optional key is absent; the readers treat both
// alike and return their default.
const Json* ArgReader::get(std::string_view key, bool optional) {
    if (error_) return nullptr;
    // Tested on the first read, not in the constructor, so arguments sent as an array, say, are
    // reported under the first key the command asks for.
    if (!args_.is_object()) {
        reject(key, "invalid type: " + describe_json(args_) + ", expected a map of arguments");
        return nullptr;
    }
    auto it = args_.find(key);
    // Null counts as absent for optional keys only. A required key holding null is handed on, so
    // str refuses it by its type while any accepts it.
    if (it == args_.end() || (optional && it->is_null())) {
        if (!optional) reject(key, "missing required key " + std::string(key));
        return nullptr;
    }
    return &*it;
}

namespace {
// Every C interface below (libpq, SQLite, file paths) stops at a NUL byte, so a text holding one
// would run something shorter than what was sent: such texts are refused before anything runs.
constexpr const char* NUL_REASON = "invalid value: text contains a NUL character";
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
}  // namespace

// A run_query call without sql stores: invalid args `sql` for command `run_query`: missing
// required key sql.
void ArgReader::reject(std::string_view key, std::string reason) {
    if (error_) return;
    error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
}

std::string ArgReader::str(std::string_view key) {
    const Json* v = get(key, false);
    if (!v) return {};
    if (!v->is_string()) {
        reject(key, "invalid type: " + describe_json(*v) + ", expected a string");
        return {};
    }
    // get_ref looks at the stored string in place; the copy is made only after the text has
    // passed.
    if (has_nul(v->get_ref<const std::string&>())) {
        reject(key, NUL_REASON);
        return {};
    }
    return v->get<std::string>();
}

// Absent, null and rejected all give nullopt; only status tells the last one apart.
std::optional<std::string> ArgReader::opt_str(std::string_view key) {
    const Json* v = get(key, true);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        reject(key, "invalid type: " + describe_json(*v) + ", expected a string");
        return std::nullopt;
    }
    if (has_nul(v->get_ref<const std::string&>())) {
        reject(key, NUL_REASON);
        return std::nullopt;
    }
    return v->get<std::string>();
}

namespace {
// JSON integers only (no fraction, no exponent), within signed 64 bits.
std::optional<std::int64_t> as_i64(const Json& v, std::string& reason) {
    // is_number_integer is true for both integer kinds, so the unsigned one has to be excluded
    // here. The JSON parser stores non-negative integers as unsigned: -5 takes this branch, 5 the
    // next.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Comparing in unsigned 64 bits keeps the cast from changing the value:
        // 9223372036854775807 passes, while 9223372036854775808 is refused as out of range, not as
        // a wrong type.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        reason = "invalid value: integer `" + v.dump() + "`, expected i64";
        return std::nullopt;
    }
    // A number such as 1.0 is a float to the JSON library and ends up here, although its value is
    // whole.
    reason = "invalid type: " + describe_json(v) + ", expected i64";
    return std::nullopt;
}
}  // namespace

std::int64_t ArgReader::i64(std::string_view key) {
    const Json* v = get(key, false);
    if (!v) return 0;
    std::string reason;
    auto r = as_i64(*v, reason);
    if (!r) reject(key, reason);
    // The 0 is a filler after a rejection; status still reports the failure.
    return r.value_or(0);
}

std::optional<std::int64_t> ArgReader::opt_i64(std::string_view key) {
    const Json* v = get(key, true);
    if (!v) return std::nullopt;
    std::string reason;
    auto r = as_i64(*v, reason);
    if (!r) reject(key, reason);
    return r;
}

bool ArgReader::boolean(std::string_view key) {
    const Json* v = get(key, false);
    if (!v) return false;
    if (!v->is_boolean()) {
        reject(key, "invalid type: " + describe_json(*v) + ", expected a boolean");
        return false;
    }
    return v->get<bool>();
}

// Absent or null gives nullopt, which a command can tell from an explicit false.
std::optional<bool> ArgReader::opt_bool(std::string_view key) {
    const Json* v = get(key, true);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) {
        reject(key, "invalid type: " + describe_json(*v) + ", expected a boolean");
        return std::nullopt;
    }
    return v->get<bool>();
}

std::uint8_t ArgReader::u8(std::string_view key) {
    const Json* v = get(key, false);
    if (!v) return 0;
    if (!v->is_number_integer()) {
        reject(key, "invalid type: " + describe_json(*v) + ", expected u8");
        return 0;
    }
    // Each integer kind is compared in its own type: -1 read as unsigned would wrap to a huge
    // number, and a huge unsigned number read as signed could turn negative. 255 passes, 256 and
    // -1 do not.
    bool fits = v->is_number_unsigned() ? v->get<std::uint64_t>() <= 255
                                        : (v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= 255);
    if (!fits) {
        reject(key, "invalid value: integer `" + v->dump() + "`, expected u8");
        return 0;
    }
    return static_cast<std::uint8_t>(v->get<std::int64_t>());
}

// A missing key and a key sent as null both return null, but only the missing one stores a
// failure.
Json ArgReader::any(std::string_view key) {
    const Json* v = get(key, false);
    return v ? *v : Json();
}

Json ArgReader::object(std::string_view key) {
    const Json* v = get(key, false);
    if (!v) return Json::object();
    if (!v->is_object()) {
        reject(key, "invalid type: " + describe_json(*v) + ", expected a map");
        return Json::object();
    }
    // One member name with a NUL rejects the whole object, so the result is complete or empty.
    for (const auto& [name, value] : v->items()) {
        (void)value;
        if (has_nul(name)) {
            reject(key, NUL_REASON);
            return Json::object();
        }
    }
    return *v;
}

// Only the two outer levels are checked: the cells inside a row may be of any JSON type, and an
// empty outer array passes.
Json ArgReader::array_of_arrays(std::string_view key) {
    const Json* v = get(key, false);
    if (!v) return Json::array();
    if (!v->is_array()) {
        reject(key, "invalid type: " + describe_json(*v) + ", expected a sequence");
        return Json::array();
    }
    for (const auto& e : *v) {
        if (!e.is_array()) {
            reject(key, "invalid type: " + describe_json(e) + ", expected a sequence");
            return Json::array();
        }
    }
    return *v;
}

std::vector<std::string> ArgReader::strings(std::string_view key) {
    const Json* v = get(key, false);
    std::vector<std::string> out;
    if (!v) return out;
    if (!v->is_array()) {
        reject(key, "invalid type: " + describe_json(*v) + ", expected a sequence");
        return out;
    }
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_string()) {
            reject(key, "invalid type: " + describe_json(e) + ", expected a string");
            // Gives up the strings gathered so far, so a partly read list does not leave this
            // method.
            return {};
        }
        if (has_nul(e.get_ref<const std::string&>())) {
            reject(key, NUL_REASON);
            return {};
        }
        out.push_back(e.get<std::string>());
    }
    return out;
}

ConnectionPayload ArgReader::payload(std::string_view key) {
    const Json* v = get(key, false);
    if (!v) return {};
    auto r = decode_connection_payload(*v);
    if (!r) {
        // The payload decoder's own text becomes the reason, so its failures carry the same key
        // and command prefix as the others.
        reject(key, r.error());
        return {};
    }
    const ConnectionPayload& p = *r;
    for (const std::string* text : {&p.name, &p.host, &p.database, &p.user, &p.password})
        if (has_nul(*text) || (p.id && has_nul(*p.id))) {
            reject(key, NUL_REASON);
            return {};
        }
    // p refers into r, so moving the value out has to come after the checks that use p.
    return std::move(r).value();
}

Result<void> ArgReader::status() const {
    if (error_) return fail(ErrorKind::invalid_argument, *error_);
    return {};
}

namespace {
// The last step of the decoders that use a reader: a stored failure replaces the struct, so filler
// values do not reach a command body.
template <class T>
Result<T> finish(const ArgReader& r, T value) {
    if (auto s = r.status(); !s) return std::move(s).take_error();
    return value;
}
}  // namespace

// Ignores the arguments altogether, so even a non-object is accepted here.
template <>
Result<NoArgs> decode_args<NoArgs>(std::string_view, const Json&) { return NoArgs{}; }

template <>
Result<ConnectionIdArgs> decode_args<ConnectionIdArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    ConnectionIdArgs a;
    a.connection_id = r.str("connectionId");
    return finish(r, std::move(a));
}

template <>
Result<TestConnectionArgs> decode_args<TestConnectionArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    TestConnectionArgs a;
    a.config = r.payload("config");
    return finish(r, std::move(a));
}

template <>
Result<SaveConnectionArgs> decode_args<SaveConnectionArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    SaveConnectionArgs a;
    a.payload = r.payload("payload");
    return finish(r, std::move(a));
}

// limit and offset stay empty when absent or null. queryToken has to be present as a string,
// though an empty one passes.
template <>
Result<RunQueryArgs> decode_args<RunQueryArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    RunQueryArgs a;
    a.connection_id = r.str("connectionId");
    a.sql = r.str("sql");
    a.limit = r.opt_i64("limit");
    a.offset = r.opt_i64("offset");
    a.query_token = r.str("queryToken");
    return finish(r, std::move(a));
}

template <>
Result<RunQueryAllArgs> decode_args<RunQueryAllArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    RunQueryAllArgs a;
    a.connection_id = r.str("connectionId");
    a.sql = r.str("sql");
    a.query_token = r.str("queryToken");
    return finish(r, std::move(a));
}

template <>
Result<CancelQueryArgs> decode_args<CancelQueryArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    CancelQueryArgs a;
    a.connection_id = r.str("connectionId");
    a.query_token = r.str("queryToken");
    return finish(r, std::move(a));
}

template <>
Result<InsertRowArgs> decode_args<InsertRowArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    InsertRowArgs a;
    a.connection_id = r.str("connectionId");
    a.schema = r.str("schema");
    a.table = r.str("table");
    a.values = r.object("values");
    return finish(r, std::move(a));
}

// primaryKeyValue and newValue may be null as long as their keys are present. Setting a column to
// null thus differs from leaving newValue out, which fails.
template <>
Result<UpdateRowArgs> decode_args<UpdateRowArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    UpdateRowArgs a;
    a.connection_id = r.str("connectionId");
    a.schema = r.str("schema");
    a.table = r.str("table");
    a.primary_key_column = r.str("primaryKeyColumn");
    a.primary_key_value = r.any("primaryKeyValue");
    a.column = r.str("column");
    a.new_value = r.any("newValue");
    return finish(r, std::move(a));
}

template <>
Result<DeleteRowArgs> decode_args<DeleteRowArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    DeleteRowArgs a;
    a.connection_id = r.str("connectionId");
    a.schema = r.str("schema");
    a.table = r.str("table");
    a.primary_key_column = r.str("primaryKeyColumn");
    a.primary_key_value = r.any("primaryKeyValue");
    return finish(r, std::move(a));
}

// Row lengths are not compared with the number of columns here.
template <>
Result<ExportCsvArgs> decode_args<ExportCsvArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    ExportCsvArgs a;
    a.rows = r.array_of_arrays("rows");
    a.columns = r.strings("columns");
    a.path = r.str("path");
    return finish(r, std::move(a));
}

// includeHeaders has no default and must be sent as a boolean; totalRows, exportId and tableName
// may be left out.
template <>
Result<ExportCsvChunkedArgs> decode_args<ExportCsvChunkedArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    ExportCsvChunkedArgs a;
    a.connection_id = r.str("connectionId");
    a.sql = r.str("sql");
    a.path = r.str("path");
    a.include_headers = r.boolean("includeHeaders");
    a.total_rows = r.opt_i64("totalRows");
    a.export_id = r.opt_str("exportId");
    a.table_name = r.opt_str("tableName");
    return finish(r, std::move(a));
}

template <>
Result<TableArgs> decode_args<TableArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    TableArgs a;
    a.connection_id = r.str("connectionId");
    a.schema = r.str("schema");
    a.table = r.str("table");
    return finish(r, std::move(a));
}

template <>
Result<RowCountArgs> decode_args<RowCountArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    RowCountArgs a;
    a.connection_id = r.str("connectionId");
    a.schema = r.str("schema");
    a.table = r.str("table");
    a.exact = r.opt_bool("exact");
    return finish(r, std::move(a));
}

// A depth outside 0 to 255 is refused, not clamped.
template <>
Result<RelationshipsArgs> decode_args<RelationshipsArgs>(std::string_view cmd, const Json& args) {
    ArgReader r(cmd, args);
    RelationshipsArgs a;
    a.connection_id = r.str("connectionId");
    a.schema = r.str("schema");
    a.table = r.str("table");
    a.include_inbound = r.boolean("includeInbound");
    a.depth = r.u8("depth");
    return finish(r, std::move(a));
}

}  // namespace tessiva
