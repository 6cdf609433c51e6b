#pragma once
// Running one statement on an open connection and converting its rows: the paged form (wrapped
// in "SELECT * FROM (...) AS subquery LIMIT limit+1 OFFSET offset" when the statement allows it)
// and the unpaged form, per engine. The caller holds the connection's mutex while one runs; the
// blocking client calls run on runtime::blocking_pool().
// The answer is its JSON text, written while converting (QueryAnswer).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/connections/shared_connection.hpp"
#include "core/query/query_result.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

struct QueryPage {
    std::int64_t limit = 100;
    std::int64_t offset = 0;
};

// The query commands' answer already written as JSON text, with its row count (for the log line).
struct QueryAnswer {
    std::string json;
    std::size_t row_count = 0;
    bool has_more = false;
};

// Runs `sql` on whichever engine `db` is: paged when `page` is given, else unpaged; answers the
// JSON text directly (no cells kept).
runtime::awaitable<Result<QueryAnswer>> execute_json_on(const DbConnection& db, std::string sql,
                                                        std::optional<QueryPage> page);

}  // namespace tessiva
