#include "core/shell/command_args.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

namespace tessiva {

std::string describe_json(const Json& v) { return describe_json(v, COMMAND_ARG_WORDS); }

namespace {

// Every C interface below (libpq, SQLite, file paths) stops at a NUL byte, so a text holding one
// would run something shorter than what was sent: such texts are refused before anything runs.
constexpr const char* NUL_REASON = "invalid value: text contains a NUL character";
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Error wrong_type(const Json& v, std::string_view expected) {
    return fail("invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}

// The kinds of argument value: each reads one present JSON value into its member's type, or
// names why it cannot.
struct Text {
    static Result<std::string> read(const Json& v) {
        if (!v.is_string()) return wrong_type(v, "a string");
        if (has_nul(v.get_ref<const std::string&>())) return fail(NUL_REASON);
        return v.get<std::string>();
    }
};

// JSON integers only (no fraction, no exponent), within signed 64 bits.
struct Integer {
    static Result<std::int64_t> read(const Json& v) {
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
        if (!v.is_number_unsigned()) return wrong_type(v, "i64");
        auto u = v.get<std::uint64_t>();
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
        bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 255
                                           : (v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255);
        if (!fits) return fail("invalid value: integer `" + v.dump() + "`, expected u8");
        return static_cast<std::uint8_t>(v.get<std::int64_t>());
    }
};

// Any JSON value, null included.
struct AnyValue {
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
        if (!r) return r;
        const ConnectionPayload& p = *r;
        for (const std::string* text : {&p.name, &p.host, &p.database, &p.user, &p.password})
            if (has_nul(*text) || (p.id && has_nul(*p.id))) return fail(NUL_REASON);
        return r;
    }
};

enum class Need { required, optional };
constexpr Need required = Need::required;
constexpr Need optional = Need::optional;

// One argument: its key, the member it fills, whether it may be left out, and its kind.
template <class Args, class Member, class Kind>
struct Field {
    std::string_view key;
    Member Args::*member;
    Need need;
    Kind kind;
};

template <class Args, class Member, class Kind>
Field(std::string_view, Member Args::*, Need, Kind) -> Field<Args, Member, Kind>;

// Reads one field into `out`; returns the failure text without its "invalid args" frame.
template <class Args, class Member, class Kind>
std::optional<std::string> read_field(const Json& args, Args& out, const Field<Args, Member, Kind>& f) {
    if (!args.is_object()) return "invalid type: " + describe_json(args) + ", expected a map of arguments";
    auto it = args.find(f.key);
    if (it == args.end() || (f.need == optional && it->is_null())) {
        if (f.need == required) return "missing required key " + std::string(f.key);
        return std::nullopt;
    }
    auto value = Kind::read(*it);
    if (!value) return value.error();
    out.*f.member = std::move(*value);
    return std::nullopt;
}

// The one decoder: reads `fields` in order and stops at the first failure.
template <class Args, class... Fields>
Result<Args> decode_fields(std::string_view command, const Json& args, const Fields&... fields) {
    Args out{};
    std::optional<std::string> reason;
    std::string_view failed_key;
    auto step = [&](const auto& f) {
        if (reason) return;
        if ((reason = read_field(args, out, f))) failed_key = f.key;
    };
    (step(fields), ...);
    if (reason)
        return fail(ErrorKind::invalid_argument, "invalid args `" + std::string(failed_key) + "` for command `" +
                                                     std::string(command) + "`: " + *reason);
    return out;
}

}  // namespace

template <>
Result<NoArgs> decode_args<NoArgs>(std::string_view cmd, const Json& args) {
    return decode_fields<NoArgs>(cmd, args);
}

template <>
Result<ConnectionIdArgs> decode_args<ConnectionIdArgs>(std::string_view cmd, const Json& args) {
    using A = ConnectionIdArgs;
    return decode_fields<A>(cmd, args, Field{"connectionId", &A::connection_id, required, Text{}});
}

template <>
Result<TestConnectionArgs> decode_args<TestConnectionArgs>(std::string_view cmd, const Json& args) {
    using A = TestConnectionArgs;
    return decode_fields<A>(cmd, args, Field{"config", &A::config, required, Connection{}});
}

template <>
Result<SaveConnectionArgs> decode_args<SaveConnectionArgs>(std::string_view cmd, const Json& args) {
    using A = SaveConnectionArgs;
    return decode_fields<A>(cmd, args, Field{"payload", &A::payload, required, Connection{}});
}

template <>
Result<RunQueryArgs> decode_args<RunQueryArgs>(std::string_view cmd, const Json& args) {
    using A = RunQueryArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"sql", &A::sql, required, Text{}},
                            Field{"limit", &A::limit, optional, Integer{}},
                            Field{"offset", &A::offset, optional, Integer{}},
                            Field{"queryToken", &A::query_token, required, Text{}});
}

template <>
Result<RunQueryAllArgs> decode_args<RunQueryAllArgs>(std::string_view cmd, const Json& args) {
    using A = RunQueryAllArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"sql", &A::sql, required, Text{}},
                            Field{"queryToken", &A::query_token, required, Text{}});
}

template <>
Result<CancelQueryArgs> decode_args<CancelQueryArgs>(std::string_view cmd, const Json& args) {
    using A = CancelQueryArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"queryToken", &A::query_token, required, Text{}});
}

template <>
Result<InsertRowArgs> decode_args<InsertRowArgs>(std::string_view cmd, const Json& args) {
    using A = InsertRowArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"schema", &A::schema, required, Text{}},
                            Field{"table", &A::table, required, Text{}},
                            Field{"values", &A::values, required, Map{}});
}

template <>
Result<UpdateRowArgs> decode_args<UpdateRowArgs>(std::string_view cmd, const Json& args) {
    using A = UpdateRowArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"schema", &A::schema, required, Text{}},
                            Field{"table", &A::table, required, Text{}},
                            Field{"primaryKeyColumn", &A::primary_key_column, required, Text{}},
                            Field{"primaryKeyValue", &A::primary_key_value, required, AnyValue{}},
                            Field{"column", &A::column, required, Text{}},
                            Field{"newValue", &A::new_value, required, AnyValue{}});
}

template <>
Result<DeleteRowArgs> decode_args<DeleteRowArgs>(std::string_view cmd, const Json& args) {
    using A = DeleteRowArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"schema", &A::schema, required, Text{}},
                            Field{"table", &A::table, required, Text{}},
                            Field{"primaryKeyColumn", &A::primary_key_column, required, Text{}},
                            Field{"primaryKeyValue", &A::primary_key_value, required, AnyValue{}});
}

template <>
Result<ExportCsvArgs> decode_args<ExportCsvArgs>(std::string_view cmd, const Json& args) {
    using A = ExportCsvArgs;
    return decode_fields<A>(cmd, args,
                            Field{"rows", &A::rows, required, Rows{}},
                            Field{"columns", &A::columns, required, Texts{}},
                            Field{"path", &A::path, required, Text{}});
}

template <>
Result<ExportCsvChunkedArgs> decode_args<ExportCsvChunkedArgs>(std::string_view cmd, const Json& args) {
    using A = ExportCsvChunkedArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"sql", &A::sql, required, Text{}},
                            Field{"path", &A::path, required, Text{}},
                            Field{"includeHeaders", &A::include_headers, required, Flag{}},
                            Field{"totalRows", &A::total_rows, optional, Integer{}},
                            Field{"exportId", &A::export_id, optional, Text{}},
                            Field{"tableName", &A::table_name, optional, Text{}});
}

template <>
Result<TableArgs> decode_args<TableArgs>(std::string_view cmd, const Json& args) {
    using A = TableArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"schema", &A::schema, required, Text{}},
                            Field{"table", &A::table, required, Text{}});
}

template <>
Result<RowCountArgs> decode_args<RowCountArgs>(std::string_view cmd, const Json& args) {
    using A = RowCountArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"schema", &A::schema, required, Text{}},
                            Field{"table", &A::table, required, Text{}},
                            Field{"exact", &A::exact, optional, Flag{}});
}

template <>
Result<RelationshipsArgs> decode_args<RelationshipsArgs>(std::string_view cmd, const Json& args) {
    using A = RelationshipsArgs;
    return decode_fields<A>(cmd, args,
                            Field{"connectionId", &A::connection_id, required, Text{}},
                            Field{"schema", &A::schema, required, Text{}},
                            Field{"table", &A::table, required, Text{}},
                            Field{"includeInbound", &A::include_inbound, required, Flag{}},
                            Field{"depth", &A::depth, required, Byte{}});
}

}  // namespace tessiva
