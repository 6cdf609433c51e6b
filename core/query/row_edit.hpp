#pragma once
// Single-row statements with their values bound as parameters of the one statement, so a
// value can never change the statement whatever the server's string-literal settings are.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/statement.hpp"
#include "core/connections/model.hpp"
#include "core/connections/shared_connection.hpp"

namespace tessiva {

// A statement in two forms: `sql` with placeholders ($n on PostgreSQL, ? elsewhere) and
// `shown` with the values written as literals (for the activity log only).
struct BoundStatement {
    std::string sql;
    std::string shown;
    std::vector<Json> params;
};

// Starts a statement; `add_value` appends one value as a placeholder and as its literal.
struct StatementBuilder {
    DbType db_type;
    BoundStatement stmt;
    void add_text(std::string_view text) {
        stmt.sql += text;
        stmt.shown += text;
    }
    void add_value(const Json& value);
};

// Runs the INSERT `stmt` on the held connection and answers the affected-row count (MySQL counts
// found rows, with the pin and lock-wait bound of execute_single_row); the failure text is the
// driver's. `stmt` is copied before the first suspension.
runtime::awaitable<Result<std::uint64_t>> execute_insert(DbConnection& db, const BoundStatement& stmt);

// An UPDATE or DELETE meant for one row, with what it takes to keep it to one row.
struct SingleRowEdit {
    BoundStatement change;   // the statement itself
    BoundStatement count;    // "SELECT COUNT(*) FROM <table> WHERE <the change's condition>"
    std::string table_ref;   // the quoted table reference (MySQL's table lock)
    std::string schema;      // as sent (MySQL's storage-engine look-up; empty = current database)
    std::string table;
};

// Runs `edit.change` so that it changes at most one row: inside a transaction (a savepoint when
// one is open) that is rolled back when it matched more rows, on PostgreSQL, SQLite and
// transactional MySQL tables; on MySQL tables that cannot roll back (MyISAM, Aria) the rows are
// counted first under a write lock and the change runs only for at most one. Failure text is
// the driver's; a failed change is rolled back too. On MySQL the edit never commits or releases
// what the user holds: it is refused under the user's LOCK TABLES, and for a table without
// rollback inside the user's transaction; utf8mb4 is re-pinned first; lock waits are bounded
// (10 s MySQL, the 5 s busy time-out SQLite) and answer "The row is locked by another session ...".
runtime::awaitable<Result<RowChangeCount>> execute_single_row(DbConnection& db, const SingleRowEdit& edit);

}  // namespace tessiva
