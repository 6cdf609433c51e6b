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

// One fresh application state per test. Members are initialised in the order they are declared, so
// ctx, which is built from state and app, has to stay below both.
struct Harness {
    AppState state;
    AppHandle app;
    CommandContext ctx{state, app};

    // Calls handle_invoke and waits for the reply; nullopt when the name is not handled.
    std::optional<Result<std::string>> call(std::string_view cmd, Json args) {
        // The promise is shared with the reply callback, so it is still alive if the answer comes
        // after call has stopped waiting. A second reply to the same call would throw from
        // set_value.
        auto p = std::make_shared<std::promise<Result<std::string>>>();
        auto f = p->get_future();
        bool handled = handle_invoke(ctx, cmd, std::move(args), [p](Result<std::string> r) { p->set_value(std::move(r)); });
        // An unhandled name returns before the wait, since the future might then never become
        // ready.
        if (!handled) return std::nullopt;
        // The wait is bounded, so a command that never replies shows up as the error "no answer"
        // instead of hanging the test run.
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Result<std::string>(fail("no answer"));
        return f.get();
    }
};

TEST(Dispatch, NamesMatchExactly) {
    Harness h;
    // Near misses of real names: other letter case, a space before or after, a hyphen for the
    // underscore. None may be trimmed or folded into a match.
    for (const char* bad : {"get_Logs", "connect ", " connect", "GET_LOGS", "", "plugin:dialog|save", "run-query"})
        EXPECT_FALSE(h.call(bad, Json::object()).has_value()) << bad;
    EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

TEST(Dispatch, SynchronousCommandsAnswerBeforeReturning) {
    Harness h;
    h.state.add_log("one");
    bool answered = false;
    std::string value;
    // handle_invoke is called directly because Harness::call waits for the reply and would also
    // accept a late one. Here answered has to be true as soon as handle_invoke returns, which is
    // also what allows the callback to capture locals by reference.
    EXPECT_TRUE(handle_invoke(h.ctx, "get_logs", Json::object(), [&](Result<std::string> r) {
        answered = true;
        value = r.value();
    }));
    EXPECT_TRUE(answered);
    auto arr = Json::parse(value);
    ASSERT_EQ(arr.size(), 1u);
    // Each log entry has 22 characters in front of the message, and substr skips them. An entry
    // shorter than that would make substr throw.
    EXPECT_EQ(arr[0].get<std::string>().substr(22), "one");

    auto cleared = h.call("clear_logs", Json::object());
    ASSERT_TRUE(cleared && cleared->ok());
    // A command with nothing to return still answers with JSON text, here the literal null.
    EXPECT_EQ(cleared->value(), "null");
    EXPECT_EQ(h.call("get_logs", Json::object())->value(), "[]");

    auto st = h.call("check_installation_status", Json::object());
    ASSERT_TRUE(st && st->ok());
    // rfind with position 0 is a "starts with" test. It stops before the path, which depends on
    // where the test binary lies, and it also pins the order of the first two keys.
    EXPECT_EQ(st->value().rfind("{\"needs_install\":false,\"current_path\":", 0), 0u) << st->value();
}

TEST(Dispatch, BadArgumentsAreRejectedBeforeTheBodyRuns) {
    Harness h;
    // queryToken is the one key left out. The error has to name both it and the command, and the
    // empty log at the end is the sign that no work was started.
    auto r = h.call("run_query", Json{{"connectionId", "c"}, {"sql", "SELECT 1"}});
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_NE(r->error().find("queryToken"), std::string::npos) << r->error();
    EXPECT_NE(r->error().find("run_query"), std::string::npos) << r->error();
    EXPECT_TRUE(h.state.get_logs().empty());
}

// Decoding cases: command, args, expected failure fragment ("" = decodes).
struct DecodeCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* label;
    const char* command;
    const char* args;
    const char* error_fragment;
};

class ArgDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Through the dispatcher, as the page calls: a case that decodes reaches its command's body (which
// may then fail for its own reasons, nothing being connected here), one that does not is refused
// with the decoder's text.
TEST_P(ArgDecoding, FollowsTheConvention) {
    const auto& c = GetParam();
    Harness h;
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tessiva-dispatch-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // Set before the call, so that a body using the data directory gets one of its own for this
    // case. The "data" subdirectory does not exist yet at this point.
    h.app.data_dir = std::filesystem::path(dir) / "data";
    auto answer = h.call(c.command, Json::parse(c.args));
    // Removed before the first check on the answer, because a failing ASSERT leaves the function
    // at once and would leave the directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(answer.has_value()) << c.command << " is not handled";
    const Result<std::string>& r = *answer;
    // With no fragment, both success and failure are accepted, as long as a failure does not begin
    // with "invalid args": that prefix is what tells a decoding error from an error of the command
    // itself.
    if (std::string(c.error_fragment).empty()) {
        if (!r.ok()) {
            EXPECT_NE(r.error().rfind("invalid args", 0), 0u) << r.error();
        }
    } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("invalid args `", 0), 0u) << r.error();
        EXPECT_NE(r.error().find(c.error_fragment), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(std::string("`") + c.command + "`"), std::string::npos) << r.error();
    }
}

// Fragments in backticks stand for a key that is present with an unusable value, while "missing
// required key" stands for an absent one. A new command needs at least one case that decodes and
// one that does not to cover both branches of the test.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ArgDecoding,
    ::testing::Values(
        DecodeCase{"connect_ok", "connect", R"({"connectionId":"a","extra":1})", ""},
        DecodeCase{"connect_missing", "connect", R"({})", "missing required key connectionId"},
        DecodeCase{"connect_wrong_type", "connect", R"({"connectionId":5})", "`connectionId`"},
        DecodeCase{"connect_null", "connect", R"({"connectionId":null})", "`connectionId`"},
        DecodeCase{"disconnect_ok", "disconnect", R"({"connectionId":""})", ""},
        DecodeCase{"delete_connection_missing", "delete_connection", R"({"id":"x"})", "connectionId"},
        DecodeCase{"get_schema_ok", "get_schema", R"({"connectionId":"x"})", ""},
        DecodeCase{"test_connection_missing", "test_connection", R"({})", "missing required key config"},
        DecodeCase{"save_connection_missing", "save_connection", R"({"config":{}})", "missing required key payload"},
        DecodeCase{"run_query_ok", "run_query", R"({"connectionId":"c","sql":"SELECT 1","queryToken":"t"})", ""},
        DecodeCase{"run_query_limit_null", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":null,"offset":null})", ""},
        DecodeCase{"run_query_limit_float", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":100.0})", "`limit`"},
        DecodeCase{"run_query_limit_exp", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":1e2})", "`limit`"},
        DecodeCase{"run_query_limit_string", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":"100"})", "`limit`"},
        DecodeCase{"run_query_offset_too_big", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","offset":9223372036854775808})", "`offset`"},
        DecodeCase{"run_query_offset_max", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","offset":9223372036854775807})", ""},
        DecodeCase{"run_query_negative_limit", "run_query", R"({"connectionId":"c","sql":"x","queryToken":"t","limit":-5})", ""},
        DecodeCase{"run_query_no_token", "run_query", R"({"connectionId":"c","sql":"x"})", "missing required key queryToken"},
        DecodeCase{"run_query_first_failure_wins", "run_query", R"({"sql":1})", "missing required key connectionId"},
        DecodeCase{"run_query_order", "run_query", R"({"connectionId":"c","sql":1,"limit":"x"})", "`sql`"},
        DecodeCase{"run_query_all_ok", "run_query_all", R"({"connectionId":"c","sql":"x","queryToken":"t"})", ""},
        DecodeCase{"run_query_all_no_token", "run_query_all", R"({"connectionId":"c","sql":"x"})", "queryToken"},
        DecodeCase{"cancel_ok", "cancel_query", R"({"connectionId":"c","queryToken":"t"})", ""},
        DecodeCase{"cancel_missing", "cancel_query", R"({"connectionId":"c"})", "queryToken"},
        DecodeCase{"insert_ok", "insert_row", R"({"connectionId":"c","schema":"s","table":"t","values":{"a":1,"b":null}})", ""},
        DecodeCase{"insert_values_array", "insert_row", R"({"connectionId":"c","schema":"s","table":"t","values":[1]})", "`values`"},
        DecodeCase{"update_ok_nulls", "update_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","primaryKeyValue":null,"column":"a","newValue":null})", ""},
        DecodeCase{"update_no_new_value", "update_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","primaryKeyValue":1,"column":"a"})", "missing required key newValue"},
        DecodeCase{"update_no_pk_value", "update_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","column":"a","newValue":1})", "missing required key primaryKeyValue"},
        DecodeCase{"delete_ok", "delete_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","primaryKeyValue":{"x":1}})", ""},
        DecodeCase{"delete_pk_column_type", "delete_row", R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":1,"primaryKeyValue":1})", "`primaryKeyColumn`"},
        DecodeCase{"export_ok", "export_csv", R"({"rows":[[1,"a",null],[]],"columns":["a","b"],"path":"/nonexistent-dir-for-tessiva/x.csv"})", ""},
        DecodeCase{"export_rows_not_arrays", "export_csv", R"({"rows":[1],"columns":[],"path":"p"})", "`rows`"},
        DecodeCase{"export_columns_not_strings", "export_csv", R"({"rows":[],"columns":[1],"path":"p"})", "`columns`"},
        DecodeCase{"chunked_ok", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p","includeHeaders":true})", ""},
        DecodeCase{"chunked_optionals", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p","includeHeaders":false,"totalRows":5,"exportId":"e","tableName":null})", ""},
        DecodeCase{"chunked_headers_missing", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p"})", "includeHeaders"},
        DecodeCase{"chunked_total_float", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p","includeHeaders":true,"totalRows":1.5})", "`totalRows`"},
        DecodeCase{"chunked_export_id_number", "export_csv_chunked", R"({"connectionId":"c","sql":"x","path":"p","includeHeaders":true,"exportId":3})", "`exportId`"},
        DecodeCase{"structure_ok", "get_table_structure", R"({"connectionId":"c","schema":"public","table":"t"})", ""},
        DecodeCase{"structure_missing_table", "get_table_structure", R"({"connectionId":"c","schema":"public"})", "table"},
        DecodeCase{"row_count_exact_absent", "get_table_row_count", R"({"connectionId":"c","schema":"s","table":"t"})", ""},
        DecodeCase{"row_count_exact_null", "get_table_row_count", R"({"connectionId":"c","schema":"s","table":"t","exact":null})", ""},
        DecodeCase{"row_count_exact_string", "get_table_row_count", R"({"connectionId":"c","schema":"s","table":"t","exact":"yes"})", "`exact`"},
        DecodeCase{"rel_depth_0", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":0})", ""},
        DecodeCase{"rel_depth_255", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":false,"depth":255})", ""},
        DecodeCase{"rel_depth_256", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":256})", "`depth`"},
        DecodeCase{"rel_depth_negative", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":-1})", "`depth`"},
        DecodeCase{"rel_depth_float", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":1.0})", "`depth`"},
        DecodeCase{"rel_inbound_missing", "get_table_relationships", R"({"connectionId":"c","schema":"s","table":"t","depth":1})", "includeInbound"},
        DecodeCase{"args_not_object", "connect", R"([1])", "`connectionId`"}),
    [](const auto& info) { return std::string(info.param.label); });

// Calls decode_args directly, because a reply from the dispatcher shows only that decoding worked,
// not which values came out.
TEST(ArgDecoding, ValuesArriveUnchanged) {
    // limit is null and offset is absent, and both must end as an empty optional. The blanks
    // around x check that sql is not trimmed.
    auto r = decode_args<RunQueryArgs>("run_query", Json::parse(R"({"connectionId":"c","sql":" x ","queryToken":"t","limit":null})"));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->limit.has_value());
    EXPECT_FALSE(r->offset.has_value());
    EXPECT_EQ(r->sql, " x ");
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer and not exact as a
    // double. Dumping the same digits shows that the key was kept as an unsigned integer; a
    // rounded key could address another row.
    auto u = decode_args<UpdateRowArgs>("update_row", Json::parse(R"({"connectionId":"c","schema":"s","table":"t","primaryKeyColumn":"id","primaryKeyValue":18446744073709551615,"column":"a","newValue":null})"));
    ASSERT_TRUE(u.ok());
    EXPECT_TRUE(u->new_value.is_null());
    EXPECT_EQ(u->primary_key_value.dump(), "18446744073709551615");
    auto d = decode_args<RelationshipsArgs>("get_table_relationships", Json::parse(R"({"connectionId":"c","schema":"s","table":"t","includeInbound":true,"depth":255})"));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->depth, 255);
    EXPECT_TRUE(d->include_inbound);
}

}  // namespace
