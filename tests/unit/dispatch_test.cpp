// The dispatcher: name matching, the synchronous commands, and argument decoding for every shape.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "core/common/app_state.hpp"
#include "core/shell/command_args.hpp"
#include "core/shell/dispatch.hpp"

using namespace tessiva;

namespace {

// Members are initialised in declaration order, so state and app must stay above ctx, which is
// built from them. Each test makes its own Harness and so starts with its own state; no log
// entries carry over from one case to the next.
struct Harness {
    AppState state;
    AppHandle app;
    CommandContext ctx{state, app};

    // Calls handle_invoke and waits for the reply; nullopt when the name is not handled.
    std::optional<Result<std::string>> call(std::string_view cmd, Json args) {
        // The callback shares ownership of the promise, so a reply that arrives after the wait
        // below has timed out still finds a live object rather than a destroyed local. A promise
        // takes one value: a command that replied twice would make set_value throw
        // std::future_error.
        auto p = std::make_shared<std::promise<Result<std::string>>>();
        auto f = p->get_future();
        bool handled = handle_invoke(ctx, cmd, std::move(args), [p](Result<std::string> r) { p->set_value(std::move(r)); });
        // Nobody will answer an unhandled name, so this returns before the wait, which would
        // otherwise last its full ten seconds.
        if (!handled) return std::nullopt;
        // A command that never replies becomes a failed Result with its own text, so the test
        // reports a mismatch instead of hanging.
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Result<std::string>(fail("no answer"));
        return f.get();
    }
};

// Near misses of real names: wrong case, a space before or after, an empty name, a hyphen for the
// underscore. They must come back as nullopt, meaning the name was not taken, which differs from a
// handled command that answers with an error.
TEST(Dispatch, NamesMatchExactly) {
    Harness h;
    for (const char* bad : {"get_Logs", "connect ", " connect", "GET_LOGS", "", "plugin:dialog|save", "run-query"})
        EXPECT_FALSE(h.call(bad, Json::object()).has_value()) << bad;
    EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

// Calls handle_invoke directly at first, because Harness::call waits on a future and would pass
// just as well if the answer came later from another thread.
TEST(Dispatch, SynchronousCommandsAnswerBeforeReturning) {
    Harness h;
    // The entry is written straight into the state and read back through the command, so this also
    // checks that the context works on this AppState.
    h.state.add_log("one");
    bool answered = false;
    std::string value;
    EXPECT_TRUE(handle_invoke(h.ctx, "get_logs", Json::object(), [&](Result<std::string> r) {
        answered = true;
        value = r.value();
    }));
    // Nothing waits between the call and this check, so it holds only if the callback ran before
    // handle_invoke returned.
    EXPECT_TRUE(answered);
    auto arr = Json::parse(value);
    ASSERT_EQ(arr.size(), 1u);
    // Each log entry carries a prefix of exactly 22 characters before the message, so "one" makes
    // an entry of 25. A longer or shorter prefix fails the comparison, and substr throws
    // std::out_of_range if the whole entry has fewer than 22.
    EXPECT_EQ(arr[0].get<std::string>().substr(22), "one");

    // A command with nothing to return answers the JSON text null, not an empty string. The exact
    // "[]" afterwards also shows that neither clear_logs nor get_logs writes a log entry of its
    // own.
    auto cleared = h.call("clear_logs", Json::object());
    ASSERT_TRUE(cleared && cleared->ok());
    EXPECT_EQ(cleared->value(), "null");
    EXPECT_EQ(h.call("get_logs", Json::object())->value(), "[]");

    auto st = h.call("check_installation_status", Json::object());
    ASSERT_TRUE(st && st->ok());
    // rfind with position 0 can match only at the start, so this is a prefix test. The path that
    // follows depends on where the test binary lives and is left unchecked; the order of the two
    // keys is fixed by the comparison.
    EXPECT_EQ(st->value().rfind("{\"needs_install\":false,\"current_path\":", 0), 0u) << st->value();
}

TEST(Dispatch, BadArgumentsAreRejectedBeforeTheBodyRuns) {
    Harness h;
    // Everything run_query requires is present except queryToken, so the error has to name that
    // key.
    auto r = h.call("run_query", Json{{"connectionId", "c"}, {"sql", "SELECT 1"}});
    // The outer optional is set because the name is known; the refusal is in the inner Result.
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_NE(r->error().find("queryToken"), std::string::npos) << r->error();
    EXPECT_NE(r->error().find("run_query"), std::string::npos) << r->error();
    EXPECT_TRUE(h.state.get_logs().empty());
}

// Decoding cases: command, args, expected failure fragment ("" = decodes); for a case that
// decodes, the values decoded (as `decoded_text` writes them) and the body's exact answer
// ("ok: VALUE" or "error: TEXT"; null where it depends on the machine, e.g. its keyring).
struct DecodeCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* label;
    const char* command;
    const char* args;
    const char* error_fragment;
    // Left null in cases that are refused; a case that decodes must set it, even if only to "" as
    // disconnect_ok does.
    const char* decoded = nullptr;
    const char* answer = nullptr;
};

// A present value of "-" would read the same as an absent one, so a case should not use it as a
// value.
std::string opt_text(const std::optional<std::string>& v) { return v ? *v : "-"; }
template <class T>
std::string opt_num(const std::optional<T>& v) { return v ? std::to_string(*v) : "-"; }

// The decoded arguments of `command` as "field|field|...", optional ones absent as "-", JSON values
// as their text; or the decoder's error.
std::string decoded_text(const std::string& command, const Json& args) {
    // Takes any Result type, since each command decodes into a different struct, and runs the
    // field writer only on success. An unexpected decoding error comes back as text and shows up
    // in the comparison with the expected values.
    auto show = [&](auto r, auto fields) -> std::string {
        if (!r) return "error: " + r.error();
        return fields(*r);
    };
    if (command == "connect" || command == "disconnect" || command == "get_schema" || command == "delete_connection")
        return show(decode_args<ConnectionIdArgs>(command, args), [](auto& a) { return a.connection_id; });
    if (command == "run_query")
        return show(decode_args<RunQueryArgs>(command, args), [](auto& a) {
            return a.connection_id + "|" + a.sql + "|" + opt_num(a.limit) + "|" + opt_num(a.offset) + "|" + a.query_token;
        });
    if (command == "run_query_all")
        return show(decode_args<RunQueryAllArgs>(command, args),
                    [](auto& a) { return a.connection_id + "|" + a.sql + "|" + a.query_token; });
    if (command == "cancel_query")
        return show(decode_args<CancelQueryArgs>(command, args), [](auto& a) { return a.connection_id + "|" + a.query_token; });
    if (command == "insert_row")
        return show(decode_args<InsertRowArgs>(command, args),
                    [](auto& a) { return a.connection_id + "|" + a.schema + "|" + a.table + "|" + a.values.dump(); });
    // dump() keeps the JSON type visible: a null prints as null, while the string "null" would
    // print with its quotes.
    if (command == "update_row")
        return show(decode_args<UpdateRowArgs>(command, args), [](auto& a) {
            return a.connection_id + "|" + a.schema + "|" + a.table + "|" + a.primary_key_column + "|" +
                   a.primary_key_value.dump() + "|" + a.column + "|" + a.new_value.dump();
        });
    if (command == "delete_row")
        return show(decode_args<DeleteRowArgs>(command, args), [](auto& a) {
            return a.connection_id + "|" + a.schema + "|" + a.table + "|" + a.primary_key_column + "|" +
                   a.primary_key_value.dump();
        });
    if (command == "export_csv")
        return show(decode_args<ExportCsvArgs>(command, args), [](auto& a) {
            std::string cols;
            // The comma goes before every name but the first: "a" is added bare, then ",b", giving
            // "a,b".
            for (const auto& c : a.columns) cols += (cols.empty() ? "" : ",") + c;
            return a.rows.dump() + "|" + cols + "|" + a.path;
        });
    if (command == "export_csv_chunked")
        return show(decode_args<ExportCsvChunkedArgs>(command, args), [](auto& a) {
            return a.connection_id + "|" + a.sql + "|" + a.path + "|" + (a.include_headers ? "true" : "false") + "|" +
                   opt_num(a.total_rows) + "|" + opt_text(a.export_id) + "|" + opt_text(a.table_name);
        });
    if (command == "get_table_structure")
        return show(decode_args<TableArgs>(command, args), [](auto& a) { return a.connection_id + "|" + a.schema + "|" + a.table; });
    // exact has three states, so the optional is tested first and its value second. Testing the
    // optional alone would print true for a given false.
    if (command == "get_table_row_count")
        return show(decode_args<RowCountArgs>(command, args), [](auto& a) {
            return a.connection_id + "|" + a.schema + "|" + a.table + "|" +
                   (a.exact ? (*a.exact ? "true" : "false") : std::string("-"));
        });
    if (command == "get_table_relationships")
        return show(decode_args<RelationshipsArgs>(command, args), [](auto& a) {
            // std::to_string makes depth a decimal number; appending a byte-sized integer to a
            // string directly would add a single character instead.
            return a.connection_id + "|" + a.schema + "|" + a.table + "|" + (a.include_inbound ? "true" : "false") + "|" +
                   std::to_string(a.depth);
        });
    // test_connection and save_connection end up here, as their cases are all refusals and never
    // ask for decoded values. A decoding case for either needs a branch above first.
    return "no decoder for " + command;
}

class ArgDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Through the dispatcher, as the page calls: a case that decodes reaches its command's body (which
// may then fail for its own reasons, nothing being connected here), one that does not is refused
// with the decoder's text.
TEST_P(ArgDecoding, FollowsTheConvention) {
    const auto& c = GetParam();
    Harness h;
    // mkdtemp overwrites the six X characters in place, so the template must be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/tessiva-dispatch-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // Set before the call, so that a command body using the data directory gets this private path.
    // The "data" directory itself does not exist yet.
    h.app.data_dir = std::filesystem::path(dir) / "data";
    auto answer = h.call(c.command, Json::parse(c.args));
    // Removed before the checks, because a failing ASSERT leaves the function at once and would
    // leave the directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(answer.has_value()) << c.command << " is not handled";
    const Result<std::string>& r = *answer;
    if (std::string(c.error_fragment).empty()) {
        // Must be fatal: the next line would otherwise compare a std::string with a null pointer.
        ASSERT_NE(c.decoded, nullptr) << "a case that decodes names its decoded values";
        // The reply does not reveal what was decoded, so the same text is parsed and decoded a
        // second time, directly.
        EXPECT_EQ(decoded_text(c.command, Json::parse(c.args)), c.decoded);
        // The body may fail, for example with "Not connected", but not with the prefix kept for
        // decoding errors.
        if (!r.ok()) {
            EXPECT_NE(r.error().rfind("invalid args", 0), 0u) << r.error();
        }
        if (c.answer) {
            // Success and failure are folded into one string, so an error can't pass for a value:
            // disconnect_ok expects "ok: true", get_schema_ok "error: Not connected".
            EXPECT_EQ(r.ok() ? "ok: " + r.value() : "error: " + r.error(), c.answer);
        }
    } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("invalid args `", 0), 0u) << r.error();
        EXPECT_NE(r.error().find(c.error_fragment), std::string::npos) << r.error();
        // The backticks matter: a bare connect would also be found inside disconnect or
        // connectionId.
        EXPECT_NE(r.error().find(std::string("`") + c.command + "`"), std::string::npos) << r.error();
    }
}

// The cases pin these rules: unknown keys are ignored; null counts as absent for an optional
// argument, but a required newValue may be null and not missing; integers must be written as
// integers, so 100.0 and 1e2 are refused; offset accepts 9223372036854775807 and refuses one more;
// depth runs from 0 to 255. Arguments are checked in a fixed order and the first failure is
// reported, so {"sql":1} complains about the missing connectionId and not about sql.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ArgDecoding,
    ::testing::Values(
        DecodeCase{"connect_ok", "connect", R"({"connectionId":"a","extra":1})", "", "a"},
        DecodeCase{"connect_missing", "connect", R"({})", "missing required key connectionId"},
        DecodeCase{"connect_wrong_type", "connect", R"({"connectionId":5})", "`connectionId`"},
        DecodeCase{"connect_null", "connect", R"({"connectionId":null})", "`connectionId`"},
        DecodeCase{"disconnect_ok", "disconnect", R"({"connectionId":""})", "", "", "ok: true"},
        DecodeCase{"delete_connection_missing", "delete_connection", R"({"id":"x"})", "connectionId"},
        DecodeCase{"get_schema_ok", "get_schema", R"({"connectionId":"x"})", "", "x", "error: Not connected"},
        DecodeCase{"test_connection_missing", "test_connection", R"({})", "missing required key config"},
        DecodeCase{"save_connection_missing", "save_connection", R"({"config":{}})", "missing required key payload"},
        DecodeCase{"run_query_ok", "run_query", R"({"connectionId":"c","sql":"SELECT 1","queryToken":"t"})", "", "c|SELECT 1|-|-|t", "error: Not connected"},
        DecodeCase{"run_query_limit_null", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":null,"offset":null})", "", "c|x|-|-|t", "error: Not connected"},
        DecodeCase{"run_query_limit_float", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":100.0})", "`limit`"},
        DecodeCase{"run_query_limit_exp", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":1e2})", "`limit`"},
        DecodeCase{"run_query_limit_string", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":"100"})", "`limit`"},
        DecodeCase{"run_query_offset_too_big", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","offset":9223372036854775808})", "`offset`"},
        DecodeCase{"run_query_offset_max", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","offset":9223372036854775807})", "", "c|x|-|9223372036854775807|t", "error: Not connected"},
        DecodeCase{"run_query_negative_limit", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":-5})", "", "c|x|-5|-|t", "error: Not connected"},
        DecodeCase{"run_query_no_token", "run_query", R"({"connectionId":"c","sql":"x"})", "missing required key queryToken"},
        DecodeCase{"run_query_first_failure_wins", "run_query", R"({"sql":1})", "missing required key connectionId"},
        DecodeCase{"run_query_order", "run_query", R"({"connectionId":"c","sql":1,"limit":"x"})", "`sql`"},
        DecodeCase{"run_query_all_ok", "run_query_all", R"({"connectionId":"c","sql":"x","queryToken":"t"})", "", "c|x|t", "error: Not connected"},
        DecodeCase{"run_query_all_no_token", "run_query_all", R"({"connectionId":"c","sql":"x"})", "queryToken"},
        DecodeCase{"cancel_ok", "cancel_query", R"({"connectionId":"c","queryToken":"t"})", "", "c|t", "error: Not connected"},
        DecodeCase{"cancel_missing", "cancel_query", R"({"connectionId":"c"})", "queryToken"},
        DecodeCase{"insert_ok", "insert_row", R"({"connectionId":"c","schema":"s","table":"t","values":{"a":1,"b":null}})", "", R"(c|s|t|{"a":1,"b":null})", "error: Not connected"},
        DecodeCase{"insert_values_array", "insert_row", R"({"connectionId":"c","schema":"s","table":"t","values":[1]})", "`values`"},
        DecodeCase{"update_ok_nulls", "update_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","primaryKeyValue":null,"column":"a","newValue":null})", "", "c|s|t|id|null|a|null", "error: Not connected"},
        DecodeCase{"update_no_new_value", "update_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","primaryKeyValue":1,"column":"a"})", "missing required key newValue"},
        DecodeCase{"update_no_pk_value", "update_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","column":"a","newValue":1})", "missing required key primaryKeyValue"},
        DecodeCase{"delete_ok", "delete_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","primaryKeyValue":{"x":1}})", "", R"(c|s|t|id|{"x":1})", "error: Not connected"},
        DecodeCase{"delete_pk_column_type", "delete_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":1,"primaryKeyValue":1})", "`primaryKeyColumn`"},
        DecodeCase{"export_ok", "export_csv", R"({"rows":[[1,"a",null],[]],"columns":["a","b"],"path":"/nonexistent-dir-for-tessiva/x.csv"})", "", R"([[1,"a",null],[]]|a,b|/nonexistent-dir-for-tessiva/x.csv)", "error: Failed to write file: No such file or directory"},
        DecodeCase{"export_rows_not_arrays", "export_csv", R"({"rows":[1],"columns":[],"path":"p"})", "`rows`"},
        DecodeCase{"export_columns_not_strings", "export_csv", R"({"rows":[],"columns":[1],"path":"p"})", "`columns`"},
        DecodeCase{"chunked_ok", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p","includeHeaders":true})", "", "c|x|p|true|-|-|-", "error: Not connected"},
        DecodeCase{"chunked_optionals", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p","includeHeaders":false,"totalRows":5,"exportId":"e","tableName":null})", "", "c|x|p|false|5|e|-", "error: Not connected"},
        DecodeCase{"chunked_headers_missing", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p"})", "includeHeaders"},
        DecodeCase{"chunked_total_float", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p","includeHeaders":true,"totalRows":1.5})", "`totalRows`"},
        DecodeCase{"chunked_export_id_number", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p","includeHeaders":true,"exportId":3})", "`exportId`"},
        DecodeCase{"structure_ok", "get_table_structure", R"({"connectionId":"c","schema":"public","table":"t"})", "", "c|public|t", "error: Not connected"},
        DecodeCase{"structure_missing_table", "get_table_structure", R"({"connectionId":"c","schema":"public"})", "table"},
        DecodeCase{"row_count_exact_absent", "get_table_row_count", R"({"connectionId":"c","schema":"s","table":"t"})", "", "c|s|t|-", "error: Not connected"},
        DecodeCase{"row_count_exact_null", "get_table_row_count", R"({"connectionId":"c","schema":"s","table":"t","exact":null})", "", "c|s|t|-", "error: Not connected"},
        DecodeCase{"row_count_exact_string", "get_table_row_count", R"({"connectionId":"c","schema":"s","table":"t","exact":"yes"})", "`exact`"},
        DecodeCase{"rel_depth_0", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":0})", "", "c|s|t|true|0", "error: Not connected"},
        DecodeCase{"rel_depth_255", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":false,"depth":255})", "", "c|s|t|false|255", "error: Not connected"},
        DecodeCase{"rel_depth_256", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":256})", "`depth`"},
        DecodeCase{"rel_depth_negative", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":-1})", "`depth`"},
        DecodeCase{"rel_depth_float", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":1.0})", "`depth`"},
        DecodeCase{"rel_inbound_missing", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","depth":1})", "includeInbound"},
        DecodeCase{"args_not_object", "connect", R"([1])", "`connectionId`"}),
    [](const auto& info) { return std::string(info.param.label); });

// Runs as plain ArgDecoding, while the cases above run under Shapes/ArgDecoding; a test filter has
// to name both. It looks at the decoded fields themselves rather than at their text form.
TEST(ArgDecoding, ValuesArriveUnchanged) {
    auto r = decode_args<RunQueryArgs>("run_query", Json::parse(R"({"connectionId":"c","sql":" x ","queryToken":"t","limit":null})"));
    ASSERT_TRUE(r.ok());
    // limit was given as null and offset left out; both must end up without a value.
    EXPECT_FALSE(r->limit.has_value());
    EXPECT_FALSE(r->offset.has_value());
    // The spaces around the statement must survive: SQL is not trimmed on the way in.
    EXPECT_EQ(r->sql, " x ");
    auto u = decode_args<UpdateRowArgs>("update_row", Json::parse(R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","primaryKeyValue":18446744073709551615,"column":"a","newValue":null})"));
    ASSERT_TRUE(u.ok());
    EXPECT_TRUE(u->new_value.is_null());
    // This is the largest unsigned 64-bit integer. It does not fit a signed one, and a double
    // would round it to 18446744073709551616, so the exact digits show that a key value passes
    // through neither.
    EXPECT_EQ(u->primary_key_value.dump(), "18446744073709551615");
    auto d = decode_args<RelationshipsArgs>("get_table_relationships", Json::parse(R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":255})"));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->depth, 255);
    EXPECT_TRUE(d->include_inbound);
}

}  // namespace
