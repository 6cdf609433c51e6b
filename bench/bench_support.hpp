#pragma once
// Shared plumbing of the benchmark programs: run a coroutine to completion, read the test
// servers' settings, time a peer's shell command, and open connections into an AppState.
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/connections/connect_db.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/commands.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva::bench {

using Clock = std::chrono::steady_clock;

template <class T>
T run_sync(runtime::awaitable<T> a) {
    std::optional<T> out;
    runtime::asio::co_spawn(runtime::task_pool(), [&]() -> runtime::awaitable<void> { out.emplace(co_await std::move(a)); },
                            runtime::asio::use_future)
        .get();
    return std::move(*out);
}

inline std::string env(const char* n) {
    const char* v = std::getenv(n);
    return v ? v : "";
}

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Wall time of a shell command (the peer); a failing command is reported, not fatal.
inline double time_shell(const std::string& cmd) {
    auto t = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = seconds_since(t);
    if (rc != 0) std::fprintf(stderr, "peer command failed (%d): %s\n", rc, cmd.c_str());
    return s;
}

// Opens `c` and registers it under `id`; false (with a message) when it cannot be opened.
inline bool open_into(AppState& state, const std::string& id, const ConnectionConfig& c) {
    auto opened = run_sync(connect_db(c));
    if (!opened) {
        std::fprintf(stderr, "open %s: %s\n", id.c_str(), opened.error().c_str());
        return false;
    }
    std::unique_lock lk(state.connections_lock);
    state.active_connections[id] = make_shared_connection(std::move(opened->connection));
    return true;
}

}  // namespace tessiva::bench
