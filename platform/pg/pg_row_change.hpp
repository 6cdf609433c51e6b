#pragma once
// PostgreSQL procedures of several statements on one session: a single-row change and a read
// whose lock waits are bounded. Both block: run them on a blocking worker.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/cell.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/statement.hpp"
#include "platform/pg/pg_client.hpp"

namespace tessiva {

// How long a row edit or an exact count waits for another session's lock.
inline constexpr int PG_LOCK_WAIT_SECONDS = 10;
// What a row edit answers when the row stays locked for that long.
inline constexpr const char* PG_ROW_LOCKED_TEXT =
    "the row is locked by another session (waited 10 s); nothing was changed, try again once it is released";
// What an exact count answers when the table stays locked for that long.
inline constexpr const char* PG_TABLE_LOCKED_TEXT = "the table is locked by another session (waited 10 s)";

// Runs one UPDATE/DELETE so that it changes at most one row, its lock waits bounded to
// PG_LOCK_WAIT_SECONDS (PG_ROW_LOCKED_TEXT after that): inside BEGIN/COMMIT, or inside a
// savepoint of the session's open transaction (the user's lock_timeout is put back). A failed
// change, or one that matched more rows, is rolled back. `params` fill $1.. as texts (see
// pg_param_text); a value with a NUL byte is refused first.
Result<RowChangeCount> pg_single_row_change(const PostgresClient& c, std::string_view sql,
                                           const std::vector<Json>& params);
// Runs a read-only statement with its lock waits bounded to PG_LOCK_WAIT_SECONDS
// (PG_TABLE_LOCKED_TEXT after that), in a transaction (or savepoint) of its own that is then
// ended without changing the session's own transaction; its rows as Cells.
Result<CollectedRows> pg_read_lock_bounded(const PostgresClient& c, std::string_view sql,
                                           const std::vector<Json>& params = {});

}  // namespace tessiva
