#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/sqlite/sqlite_pool.hpp"
#include "tests/integration/run_sync.hpp"

namespace tessiva {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

using test::run_sync;

// Waits (bounded) until `n` acquires wait in the pool's queue.
bool waiters_reach(SqlitePool& pool, std::size_t n) {
    for (auto until = clock_type::now() + 10s; clock_type::now() < until; std::this_thread::yield()) {
        std::lock_guard lk(pool.core->m);
        if (pool.core->waiters.size() == n) return true;
    }
    return false;
}

// Runs one statement that answers a single integer.
int scalar(sqlite3* db, const char* sql) {
    auto st = sqlite_prepare(db, sql);
    EXPECT_TRUE(st.ok()) << sql;
    if (!st.ok()) return -1;
    auto row = sqlite_step(db, st->get());
    EXPECT_TRUE(row.ok() && *row) << sql;
    return sqlite3_column_int(st->get(), 0);
}

struct PoolRig {
    std::filesystem::path dir;
    SqlitePool pool;
    PoolRig() {
        dir = std::filesystem::temp_directory_path() / ("tessiva-pool-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto p = run_sync(sqlite_pool_create((dir / "p.db").string()));
        EXPECT_TRUE(p.ok()) << p.error();
        pool = std::move(*p);
    }
    ~PoolRig() { std::filesystem::remove_all(dir); }
    std::vector<SqliteLease> take_all() {
        std::vector<SqliteLease> held;
        for (int i = 0; i < 10; ++i) {
            auto l = run_sync(sqlite_acquire(pool));
            EXPECT_TRUE(l.ok());
            held.push_back(std::move(*l));
        }
        return held;
    }
};

TEST(Pool, ReusesTheIdleConnection) {
    PoolRig rig;
    sqlite3* first = nullptr;
    {
        auto l = run_sync(sqlite_acquire(rig.pool));
        ASSERT_TRUE(l.ok());
        first = l->get();
    }
    auto again = run_sync(sqlite_acquire(rig.pool));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->get(), first);
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
    PoolRig rig;
    auto held = rig.take_all();
    std::vector<int> order;
    std::mutex m;
    auto waiter = [&](int id) {
        return std::async(std::launch::async, [&, id] {
            auto l = run_sync(sqlite_acquire(rig.pool));
            std::lock_guard lk(m);
            order.push_back(id);
            return l;  // the lease stays out of the pool until the test drops it
        });
    };
    auto a = waiter(1);
    ASSERT_TRUE(waiters_reach(rig.pool, 1));
    auto b = waiter(2);
    ASSERT_TRUE(waiters_reach(rig.pool, 2));
    sqlite3* given = held.back().get();
    held.pop_back();  // back to the pool: goes to the first waiter
    auto lease_a = a.get();
    ASSERT_TRUE(lease_a.ok());
    EXPECT_EQ(lease_a->get(), given);
    // The second waiter still waits: the returned connection went to the first alone.
    EXPECT_TRUE(waiters_reach(rig.pool, 1));
    {
        std::lock_guard lk(m);
        EXPECT_EQ(order, std::vector<int>{1});
    }
    held.pop_back();
    auto lease_b = b.get();
    ASSERT_TRUE(lease_b.ok());
    EXPECT_NE(lease_b->get(), nullptr);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Pool, FullPoolTimesOutAfterTenSeconds) {
    PoolRig rig;
    auto held = rig.take_all();
    auto t0 = clock_type::now();
    auto l = run_sync(sqlite_acquire(rig.pool));
    double s = std::chrono::duration<double>(clock_type::now() - t0).count();
    ASSERT_FALSE(l.ok());
    EXPECT_NE(l.error().find("timed out"), std::string::npos) << l.error();
    EXPECT_GT(s, 9.5);
    EXPECT_LT(s, 11.5);
}

TEST(Pool, BrokenConnectionIsReplaced) {
    PoolRig rig;
    auto held = rig.take_all();
    // A TEMP table lives only as long as its connection: it marks the dropped one.
    for (auto& lease : held) {
        auto st = sqlite_prepare(lease.get(), "CREATE TEMP TABLE marker (x)");
        ASSERT_TRUE(st.ok()) << st.error();
        ASSERT_TRUE(sqlite_step(lease.get(), st->get()).ok());
    }
    held.back().mark_broken();
    held.pop_back();
    auto fresh = run_sync(sqlite_acquire(rig.pool));
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    ASSERT_NE(fresh->get(), nullptr);
    // A new connection, set up like every other one; not the dropped one handed out again.
    EXPECT_EQ(scalar(fresh->get(), "SELECT count(*) FROM sqlite_temp_master WHERE name = 'marker'"), 0);
    EXPECT_EQ(scalar(fresh->get(), "PRAGMA foreign_keys"), 1);
}

}  // namespace
}  // namespace tessiva
