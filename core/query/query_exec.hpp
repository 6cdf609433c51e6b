#pragma once
// Running one statement on an open connection and converting its rows: the paged form (wrapped
// in "SELECT * FROM (...) AS subquery LIMIT limit+1 OFFSET offset" when the statement allows it)
// and the unpaged form, per engine. The caller holds the connection's mutex while one runs; the
// blocking client calls run on runtime::blocking_pool().
//
// Two outputs: QueryResult (cells, for code that works on values, e.g. CSV export) and
// QueryAnswer (the answer's JSON text written while converting, for the query commands).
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

// A QueryResult already written as JSON text, with its row count (for the log line).
struct QueryAnswer {
    std::string json;
    std::size_t row_count = 0;
    bool has_more = false;
};

// Either form on whichever engine `db` is: paged when `page` is given, else unpaged.
runtime::awaitable<Result<QueryResult>> execute_on(const DbConnection& db, std::string sql, std::optional<QueryPage> page);
// The same, answering the QueryResult's JSON text directly (no cells kept).
runtime::awaitable<Result<QueryAnswer>> execute_json_on(const DbConnection& db, std::string sql,
                                                        std::optional<QueryPage> page);

}  // namespace tessiva
