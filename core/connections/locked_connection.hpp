#pragma once
// The connection a database command works on: found in the registry and held (its mutex locked)
// for the command's work.
#include <memory>
#include <string>

#include "base/result.hpp"
#include "core/connections/shared_connection.hpp"
#include "core/common/app_state.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// A connection held for one command's database work. Keeps the handle alive and the
// connection's mutex locked until it goes (or release()).
struct LockedConnection {
    std::shared_ptr<SharedConnection> shared;  // declared first: the guard goes before the handle
    runtime::AsyncMutex::Guard guard;

    ActiveConnection& connection() const { return shared->connection; }
    DbConnection& db() const { return shared->connection.db_connection; }
    void release() { guard.release(); }
};

// Looks `id` up under the registry's read lock only, failing with "Not connected" (nothing is
// logged), then waits for the connection's mutex without holding the registry lock.
runtime::awaitable<Result<LockedConnection>> lock_connection(AppState& state, const std::string& id);

// The look-up alone (no mutex): the shared handle or "Not connected". For cancel_query.
Result<std::shared_ptr<SharedConnection>> find_shared_connection(AppState& state, const std::string& id);

}  // namespace tessiva
