#pragma once
// An open connection and the registry's shared handle around it.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/connections/model.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "platform/pg/pg_client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/sqlite_pool.hpp"

namespace tessiva {

// The engine's client session or pool. Releasing it closes it.
using DbConnection = std::variant<PostgresClient, MySqlPool, SqlitePool>;

// The engine of an open connection.
DbType engine_of(const DbConnection& db);

struct ActiveConnection {
    std::string server_version;  // first column of the version query, unchanged
    DbConnection db_connection;
};

// Cancel tokens of the running PostgreSQL queries, by query token. The lock is held for one
// insert, removal or look-up only, and never while waiting for anything.
struct CancelTokens {
    std::mutex lock;
    std::map<std::string, PgCancelToken> tokens;
};

// The registry's value for one connection id; shared between the registry and the commands
// using it. Lock order: `mutex` before `cancel_tokens->lock`, never the reverse.
struct SharedConnection {
    runtime::AsyncMutex mutex;      // held for a command's whole database work
    ActiveConnection connection;    // touch only while holding `mutex`
    std::optional<CancelTokens> cancel_tokens;  // present only for PostgreSQL

    explicit SharedConnection(ActiveConnection c);
};

// Wraps an open connection; PostgreSQL connections get an empty cancel-token map.
std::shared_ptr<SharedConnection> make_shared_connection(ActiveConnection c);

// Stores `token` under `key` (replacing an older one); no-op without cancel tokens.
void register_cancel_token(SharedConnection& sc, const std::string& key, PgCancelToken token);
// Removes the entry under `key`, if any.
void remove_cancel_token(SharedConnection& sc, const std::string& key);
// A copy of the token under `key`, or nullopt (also when the engine has no cancel tokens).
std::optional<PgCancelToken> find_cancel_token(SharedConnection& sc, const std::string& key);

}  // namespace tessiva
