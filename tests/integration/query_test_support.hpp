#pragma once
// Calling the query commands from tests and reading their answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/shell/commands.hpp"
#include "tests/integration/db_support.hpp"

namespace tessiva::test {

inline Answer run_query(CommandHarness& h, const std::string& id, const std::string& sql,
                        std::optional<std::int64_t> limit = std::nullopt, std::optional<std::int64_t> offset = std::nullopt,
                        const std::string& token = "token-1") {
    return run_sync(cmd_run_query(h.ctx(), RunQueryArgs{id, sql, limit, offset, token}));
}

inline Answer run_query_all(CommandHarness& h, const std::string& id, const std::string& sql,
                            const std::string& token = "token-all") {
    return run_sync(cmd_run_query_all(h.ctx(), RunQueryAllArgs{id, sql, token}));
}

inline Answer cancel_query(CommandHarness& h, const std::string& id, const std::string& token) {
    return run_sync(cmd_cancel_query(h.ctx(), CancelQueryArgs{id, token}));
}

// Runs `sql` unpaged and fails the test when it fails.
inline void exec_ok(CommandHarness& h, const std::string& id, const std::string& sql) {
    auto r = run_query_all(h, id, sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
}

// The rows of an answer as JSON texts, one per row ("[1,\"a\",null]").
inline std::vector<std::string> row_texts(const std::string& answer) {
    auto j = Json::parse(answer);
    std::vector<std::string> out;
    for (const auto& row : j.at("rows")) out.push_back(to_json_text(row));
    return out;
}

// One column of a fixture: its name, declared type, the SQL literal stored, and the exact JSON
// text expected for it.
struct TypeCase {
    std::string column;
    std::string type;
    std::string literal;
    std::string expected;
};

// "{"columns":[…],"rows":[[…],…],"has_more":false}" for the fixture's columns and one row of
// values followed by one row of NULLs.
inline std::string fixture_answer(const std::vector<TypeCase>& cases) {
    std::string cols, row, nulls;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i) cols += ',', row += ',', nulls += ',';
        cols += "\"" + cases[i].column + "\"";
        row += cases[i].expected;
        nulls += "null";
    }
    return "{\"columns\":[" + cols + "],\"rows\":[[" + row + "],[" + nulls + "]],\"has_more\":false}";
}

inline bool has_log(const CommandHarness& h, const std::string& message) {
    for (const auto& m : h.messages())
        if (m == message) return true;
    return false;
}

}  // namespace tessiva::test
