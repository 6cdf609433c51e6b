#pragma once
// Shared plumbing of the benchmark programs: run a coroutine to completion, read the test
// servers' settings, and open connections into an AppState.
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/connections/connect_db.hpp"
#include "core/common/app_state.hpp"
#include "core/shell/commands.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/integration/run_sync.hpp"

namespace tessiva::bench {

using Clock = std::chrono::steady_clock;

using test::run_sync;

inline std::string env(const char* n) {
    const char* v = std::getenv(n);
    return v ? v : "";
}

// The test servers' settings for one engine, without TLS; `prefix` is "PG" or "MY" as in
// TESSIVA_PG_HOST.
inline ConnectionConfig test_server(DbType type, const std::string& prefix) {
    auto var = [&](const char* rest) { return env(("TESSIVA_" + prefix + "_" + rest).c_str()); };
    ConnectionConfig c;
    c.db_type = type;
    c.host = var("HOST");
    c.port = static_cast<std::uint16_t>(std::stoi(var("PORT_NOTLS")));
    c.database = var("DB");
    c.user = var("USER");
    c.password = var("PASSWORD");
    return c;
}

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Median seconds of `runs` runs of `f` (each answers its own seconds, or a negative value on failure).
template <class F>
double median_of(int runs, F f) {
    std::vector<double> xs;
    for (int i = 0; i < runs; ++i) xs.push_back(f());
    std::sort(xs.begin(), xs.end());
    return runs % 2 ? xs[runs / 2] : (xs[runs / 2 - 1] + xs[runs / 2]) / 2;
}

// One line per measurement: both times, the ratio, the goal and whether it holds.
inline bool report(const char* name, double ours, double peer, double goal) {
    bool holds = ours / peer <= goal;
    std::printf("%-58s ours %8.3f s  peer %8.3f s  ratio %5.2f  goal <= %.1f  %s\n", name, ours, peer, ours / peer, goal,
                holds ? "HOLDS" : "MISSED");
    std::fflush(stdout);
    return holds;
}

// Ends the benchmark with `what` and the error text when `r` (a Result) failed.
template <class R>
void must(const R& r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
        std::exit(1);
    }
}

// Seconds that `f` (answering a Result) takes; a failure ends the benchmark as must() does.
template <class F>
double timed(const char* what, F f) {
    auto t = Clock::now();
    auto r = f();
    double s = seconds_since(t);
    must(r, what);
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
