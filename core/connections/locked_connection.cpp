#include "core/connections/locked_connection.hpp"

namespace tessiva {

Result<std::shared_ptr<SharedConnection>> find_shared_connection(AppState& state, const std::string& id) {
    auto sc = state.find_connection(id);  // read lock only for the look-up
    if (!sc) return fail(ErrorKind::not_connected, "Not connected");
    return sc;
}

runtime::awaitable<Result<LockedConnection>> lock_connection(AppState& state, const std::string& id) {
    auto sc = find_shared_connection(state, id);
    if (!sc) co_return std::move(sc).take_error();
    LockedConnection held;
    held.shared = std::move(sc.value());
    // A free mutex is taken at once: waiting through the executor costs a hand-over to another
    // thread. (It is free only when nobody waits, so this jumps no queue.)
    if (auto now = held.shared->mutex.try_lock()) held.guard = std::move(*now);
    else held.guard = co_await held.shared->mutex.lock();
    co_return held;
}

}  // namespace tessiva
