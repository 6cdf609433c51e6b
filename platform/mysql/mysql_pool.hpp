#pragma once
// MySQL/MariaDB connection pool over MariaDB Connector/C (pool settings in platform/pool/pool_core.hpp).
// Connections use utf8mb4 and report found (not changed) rows as affected rows. The query helpers
// block: call them inside runtime::offload with a lease from mysql_acquire. Connector/C's header
// stays behind this component (mysql_c.hpp): its types appear here only by their struct names.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/handle.hpp"
#include "base/result.hpp"
#include "platform/pool/pool_core.hpp"
#include "platform/runtime/runtime.hpp"

struct st_mysql;       // MYSQL
struct st_mysql_stmt;  // MYSQL_STMT

namespace tessiva {

struct MySqlOptions {
    std::string host;
    std::uint16_t port = 3306;
    std::string database;
    std::string user;
    std::string password;
    // TLS mandatory without certificate checks; an unencrypted session fails the open.
    bool require_tls = false;
};

// The MySQL arm of DbConnection: a shared reference to the pool. Copies share one pool; the
// pool closes its connections when the last copy and the last lease are gone.
struct MySqlPool {
    std::shared_ptr<PoolCore<st_mysql>> core;
};

using MySqlLease = PoolLease<st_mysql>;  // get() → MYSQL*; mark_broken() to drop it

// The longest the check before hand-out waits for the server's answer to a ping.
inline constexpr std::chrono::seconds MYSQL_CHECK_TIMEOUT{3};

// The kind of a MySQL error number: 0 (no error) unspecified; the client's numbers (2000 and up:
// the server is gone or the link broke) connection_lost; the server's numbers server. The one
// place that reads error numbers: a lost connection is also one not to hand out again.
ErrorKind mysql_error_kind(unsigned int code);
// The kind of the last error on `c` (mysql_errno).
ErrorKind mysql_error_kind(st_mysql* c);
// The last error on `c` / on statement `st` with its kind, read at the failure: a later call (a
// statement's close, a ROLLBACK) resets the error number.
Error mysql_failure(st_mysql* c);
Error mysql_stmt_failure(st_mysql_stmt* st);

// Creates the pool and opens its first connection within the 10 s acquire time-out; the
// failure text is Connector/C's description (or the pool's time-out text). Kinds: connection_lost
// for a server not reached, server for a refusal (authentication, TLS), timeout.
runtime::awaitable<Result<MySqlPool>> mysql_pool_create(MySqlOptions options);
// A connection from the pool within the acquire time-out (pinged before hand-out).
runtime::awaitable<Result<MySqlLease>> mysql_acquire(const MySqlPool& pool);

// One cell: raw bytes, nullopt for SQL NULL.
using MySqlCell = std::optional<std::string>;

struct MySqlResult {
    bool has_result_set = false;  // false for statements without rows (INSERT, UPDATE, ...)
    std::vector<std::vector<MySqlCell>> rows;
    std::uint64_t affected_rows = 0;  // mysql_affected_rows for statements without rows
};

// Runs one statement as text and collects every row (errors after fetching are checked too).
// Failure text: mysql_error; kind: mysql_error_kind.
Result<MySqlResult> mysql_query_all(st_mysql* c, std::string_view sql);
// What a session holds that the tool's own statements must not undo: the user's open transaction
// (a START TRANSACTION or LOCK TABLES of ours would commit it) and the user's LOCK TABLES (ours
// would release or replace it). Lock waits are the session's current values, in seconds.
struct MySqlSessionState {
    bool in_transaction = false;
    bool tables_locked = false;
    unsigned long innodb_lock_wait = 0;
    unsigned long lock_wait = 0;
};
// Reads the session's state (`schema`: a database the user works in, for the table-lock probe;
// empty = the current one) and re-pins utf8mb4 when a statement changed the character set.
Result<MySqlSessionState> mysql_session_state(st_mysql* c, std::string_view schema);
// Sets both lock waits of the session to `innodb_lock_wait` / `lock_wait` seconds.
Result<void> mysql_set_lock_waits(st_mysql* c, unsigned long innodb_lock_wait, unsigned long lock_wait);
// Re-pins utf8mb4 when the last statement reported (session tracking) a change of the client,
// connection or results character set; text then keeps travelling as UTF-8.
Result<void> mysql_repin_charset_if_changed(st_mysql* c);

}  // namespace tessiva
