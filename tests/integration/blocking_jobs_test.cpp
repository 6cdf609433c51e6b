// A blocking job that throws must answer its own caller with the failure and leave the workers
// running: an exception escaping a worker thread would end the whole process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/result.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/pool/pool_core.hpp"
#include "platform/sqlite/sqlite_pool.hpp"
#include "tests/integration/db_support.hpp"

namespace tessiva {
namespace {

using test::run_sync;

Result<int> boom() { throw std::runtime_error("boom"); }

// What the caller of a helper sees: the value's text, or the exception's message.
using Helper = std::function<runtime::awaitable<std::string>(bool fail)>;

runtime::awaitable<std::string> via_offload(bool throws) {
    try {
        auto job = [throws]() -> Result<int> { return throws ? boom() : Result<int>(7); };
        auto r = co_await runtime::offload(std::move(job));
        co_return std::to_string(*r);
    } catch (const std::exception& e) {
        co_return std::string("caught ") + e.what();
    }
}

runtime::awaitable<std::string> via_offload_void(bool throws) {
    try {
        auto job = [throws] {
            if (throws) (void)boom();
        };
        co_await runtime::offload(std::move(job));
        co_return std::string("7");
    } catch (const std::exception& e) {
        co_return std::string("caught ") + e.what();
    }
}

runtime::awaitable<std::string> via_offload_deadline(bool throws) {
    try {
        auto job = [throws]() -> Result<int> { return throws ? boom() : Result<int>(7); };
        auto late = [](Result<int>&&) {};
        auto r = co_await runtime::offload(job, std::chrono::steady_clock::now() + std::chrono::seconds(30), late);
        co_return std::to_string(**r);
    } catch (const std::exception& e) {
        co_return std::string("caught ") + e.what();
    }
}

TEST(BlockingJobs, AnExceptionReachesTheCallerAndTheWorkersKeepAnswering) {
    const std::vector<std::pair<std::string, runtime::awaitable<std::string> (*)(bool)>> helpers = {
        {"offload", via_offload},
        {"offload (void)", via_offload_void},
        {"offload with a deadline", via_offload_deadline},
    };
    for (const auto& [name, helper] : helpers) {
        SCOPED_TRACE(name);
        // More throws than there are workers: none of them may be lost.
        for (int i = 0; i < 80; ++i) ASSERT_EQ(run_sync(helper(true)), "caught boom");
        EXPECT_EQ(run_sync(helper(false)), "7");
    }
}

struct LitePool {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tessiva-jobs-" + std::to_string(::getpid()));
    SqlitePool pool;
    LitePool() {
        std::filesystem::create_directories(dir);
        auto p = run_sync(sqlite_pool_create((dir / "p.db").string()));
        EXPECT_TRUE(p.ok()) << p.error();
        pool = std::move(*p);
    }
    ~LitePool() { std::filesystem::remove_all(dir); }
};

TEST(BlockingJobs, APoolWhoseCheckOrOpenThrowsAnswersAndStaysUsable) {
    LitePool rig;
    auto& core = *rig.pool.core;
    auto real_check = core.check;
    auto real_open = core.open;

    // A check that throws counts as a failed check: a fresh connection is handed out instead.
    core.check = [](sqlite3*) -> bool { throw std::runtime_error("check exploded"); };
    for (int i = 0; i < 20; ++i) {
        auto lease = run_sync(sqlite_acquire(rig.pool));
        ASSERT_TRUE(lease.ok()) << lease.error();
    }
    core.check = real_check;

    // An open that throws fails that acquire with its text; the slot it had reserved comes back.
    core.open = [](std::chrono::steady_clock::time_point) -> Result<sqlite3*> { throw std::runtime_error("open exploded"); };
    // Idle connections are still handed out; every acquire beyond them needs an open and fails.
    std::size_t idle = 0;
    {
        std::lock_guard lk(core.m);
        idle = core.idle.size();
    }
    ASSERT_GE(idle, 1u) << "the connections handed out above went back idle";
    ASSERT_LT(idle, 10u);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        std::vector<SqliteLease> held;
        int failed = 0;
        for (int j = 0; j < 10; ++j) {
            auto lease = run_sync(sqlite_acquire(rig.pool));
            if (lease.ok()) {
                held.push_back(std::move(*lease));
            } else {
                ++failed;
                EXPECT_EQ(lease.error(), "open exploded");
            }
        }
        EXPECT_EQ(held.size(), idle);
        EXPECT_EQ(failed, static_cast<int>(10 - idle));
    }
    core.open = real_open;
    std::vector<SqliteLease> all;
    for (int j = 0; j < 10; ++j) {
        auto lease = run_sync(sqlite_acquire(rig.pool));
        ASSERT_TRUE(lease.ok()) << lease.error();
        all.push_back(std::move(*lease));
    }
}

}  // namespace
}  // namespace tessiva
