// Each engine's statement runner under load, to give races a chance to happen where the sanitizer
// build can see them: many statements at once over several connections, answers that come back
// around the time a waiting task stops checking its socket and parks on the reactor, and cancel
// requests that land while the statement ends or after it. Every answer must be the statement's
// own rows (or, for a cancelled one, the cancel's error), and a connection's statements run in
// turn on the same server session.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/bounded_wait.hpp"
#include "tests/integration/engine_fixture.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

using namespace std::chrono_literals;

std::future<Answer> start(runtime::awaitable<Answer> a) {
    return runtime::asio::co_spawn(runtime::task_pool(), std::move(a), runtime::asio::use_future);
}

// Busy-waits `us` microseconds: a cancel sent that long after its statement started.
void spin_for(int us) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// The first row of an answer as JSON text, or "error: ...".
std::string first_row(const Answer& a) {
    if (!a) return "error: " + a.error();
    auto rows = row_texts(*a);
    return rows.empty() ? "no rows" : rows.front();
}

struct Load {
    DbType db;
    // A statement answering the one row [k] after about `sleep_us` microseconds on the server.
    std::function<std::string(int k, int sleep_us)> statement;
    // A statement answering the server session's identity as its one cell.
    std::string session_id_sql;
    // Whether a cancel request goes out for a running statement (PostgreSQL only).
    bool cancels;
    std::string cancelled_text;  // in the error of a statement its cancel stopped
};

Load load_for(DbType db) {
    switch (db) {
        case DbType::postgres:
            return {db,
                    [](int k, int us) {
                        return "SELECT " + std::to_string(k) + " AS k FROM pg_sleep(" + std::to_string(us / 1e6) + ")";
                    },
                    "SELECT pg_backend_pid()", true, "canceling statement due to user request"};
        case DbType::mysql:
            return {db,
                    [](int k, int us) {
                        return "SELECT " + std::to_string(k) + " AS k FROM (SELECT SLEEP(" + std::to_string(us / 1e6) +
                               ")) AS pause";
                    },
                    "SELECT CONNECTION_ID()", false, ""};
        case DbType::sqlite:
            // No sleep in SQL: a recursive count whose length stands in for the server's time.
            return {db,
                    [](int k, int us) {
                        return "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                               std::to_string(1 + us * 4) + ") SELECT " + std::to_string(k) + " AS k FROM n WHERE x = 1";
                    },
                    // A temporary table lives in its own connection: created once, every later
                    // statement of the same connection finds it.
                    "SELECT count(*) FROM temp.stress_own", false, ""};
    }
    return {};
}

class RunnerStress : public ::testing::TestWithParam<DbType> {};

TEST_P(RunnerStress, ManyStatementsOverSeveralConnectionsEachAnswerTheirOwnRows) {
    const DbType db = GetParam();
    const Load load = load_for(db);
    TempDir dir;
    CommandHarness h;
    constexpr int connections = 8, per_connection = 400;
    std::vector<std::string> ids;
    for (int c = 0; c < connections; ++c) {
        const std::string id = "s" + std::to_string(c);
        if (db == DbType::sqlite) {
            ASSERT_TRUE(h.open(id, sqlite_config(dir.path / (id + ".db"))).ok());
        } else {
            const char* var = db == DbType::postgres ? "TESSIVA_PG_PORT_NOTLS" : "TESSIVA_MY_PORT_NOTLS";
            TESSIVA_REQUIRE_ENV(port, var);
            auto opened = h.open(id, server_config(db, var));
            ASSERT_TRUE(opened.ok()) << opened.error();
        }
        ids.push_back(id);
    }
    if (db == DbType::sqlite)
        for (const auto& id : ids) exec_ok(h, id, "CREATE TEMP TABLE stress_own (x INTEGER)");

    // Around the 250 µs a PostgreSQL run checks its socket before parking, and either side of it.
    const std::vector<int> sleeps_us = {0, 100, 200, 250, 300, 400, 600, 1000};
    std::atomic<int> answered{0}, cancelled{0}, cancel_requests{0};
    std::mutex failures_lock;
    std::vector<std::string> failures;
    auto failed = [&](const std::string& what) {
        std::lock_guard lk(failures_lock);
        if (failures.size() < 20) failures.push_back(what);
    };
    std::vector<std::thread> drivers;
    for (int c = 0; c < connections; ++c) {
        drivers.emplace_back([&, c] {
            const std::string& id = ids[static_cast<std::size_t>(c)];
            auto who = run_query_all(h, id, load.session_id_sql, "who-" + id);
            const std::string session = first_row(who);
            if (!who) return failed(id + ": " + session);
            for (int k = 0; k < per_connection; ++k) {
                const int us = sleeps_us[static_cast<std::size_t>((k + c) % sleeps_us.size())];
                const std::string token = id + "-" + std::to_string(k);
                auto f = start(cmd_run_query(h.ctx(), RunQueryArgs{id, load.statement(k, us), {}, {}, token}));
                // Every third statement gets a cancel, sent around the time its answer arrives.
                if (k % 3 == 0) {
                    spin_for(us / 2 + (k % 5) * us / 4);
                    auto sent = run_sync(cmd_cancel_query(h.ctx(), CancelQueryArgs{id, token}));
                    if (!sent) failed(token + ": cancel_query failed: " + sent.error());
                    else if (*sent == "true" && load.cancels) ++cancel_requests;
                    else if (*sent != "false") failed(token + ": cancel_query answered " + *sent);
                }
                auto r = within(f, 30s, token);
                const std::string row = first_row(r);
                if (row == "[" + std::to_string(k) + "]") {
                    ++answered;
                } else if (k % 3 == 0 && load.cancels && !r && r.error().find(load.cancelled_text) != std::string::npos) {
                    ++cancelled;
                } else {
                    failed(token + " answered " + row);
                }
                // The connection's statements run in turn on the one server session.
                if (k % 10 == 9) {
                    auto again = first_row(run_query_all(h, id, load.session_id_sql, "who-again-" + token));
                    if (again != session) failed(token + ": the session was " + session + ", now " + again);
                }
            }
        });
    }
    for (auto& t : drivers) t.join();
    for (const auto& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(answered + cancelled, connections * per_connection);
    if (load.cancels) EXPECT_GT(cancel_requests.load(), 0) << "no cancel request went out at all";
    std::printf("%s: %d answered, %d cancelled, %d cancel requests sent\n", engine_name(db), answered.load(),
                cancelled.load(), cancel_requests.load());
}

INSTANTIATE_TEST_SUITE_P(Engines, RunnerStress, ::testing::Values(DbType::postgres, DbType::mysql, DbType::sqlite),
                         [](const auto& info) { return std::string(engine_name(info.param)); });

}  // namespace
}  // namespace tessiva::test
