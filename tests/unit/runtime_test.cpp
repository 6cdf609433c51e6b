// The task runtime's asynchronous mutex and time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "base/result.hpp"
#include "platform/runtime/runtime.hpp"

using namespace tessiva::runtime;
using namespace std::chrono_literals;

namespace {

// Lets a plain test thread wait for a coroutine: a small void task awaits it and passes the value
// on through a promise. It blocks the calling thread until then.
template <class T>
T block_on(awaitable<T> a) {
    std::promise<T> p;
    auto f = p.get_future();
    // The awaitable and the promise are parameters, not captures. Captures live in the lambda
    // object, which is gone at the end of this statement, while parameters are kept in the
    // coroutine's own frame.
    spawn([](awaitable<T> a, std::promise<T>& p) -> awaitable<void> { p.set_value(co_await std::move(a)); }(std::move(a), p));
    return f.get();
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    AsyncMutex m;
    // Holding the mutex from the start forces all 20 tasks to queue up.
    auto first = m.try_lock();
    ASSERT_TRUE(first.has_value());
    std::mutex order_lock;
    std::vector<int> order;
    std::vector<std::future<void>> done;
    std::atomic<int> queued{0};
    for (int i = 0; i < 20; ++i) {
        auto p = std::make_shared<std::promise<void>>();
        done.push_back(p->get_future());
        spawn([](AsyncMutex& m, int i, std::mutex& ol, std::vector<int>& order, std::atomic<int>& queued,
                 std::shared_ptr<std::promise<void>> p) -> awaitable<void> {
            auto lock = m.lock();
            queued++;
            auto g = co_await std::move(lock);
            {
                std::lock_guard lk(ol);
                order.push_back(i);
            }
            g.release();
            p->set_value();
        }(m, i, order_lock, order, queued, p));
        // Wait until this waiter is queued so arrival order is known.
        while (queued.load() < i + 1) std::this_thread::yield();
        // The counter rises just before the co_await, so it does not prove that the task is
        // waiting yet; the pause gives it time to get there.
        std::this_thread::sleep_for(2ms);
    }
    first->release();
    // The bounded wait turns a lost wake-up into a failed test instead of a hang.
    for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(AsyncMutex, NoLostWakeUpUnderContention) {
    AsyncMutex m;
    long counter = 0;  // protected by m only
    constexpr int kTasks = 64, kRounds = 200;
    std::vector<std::future<void>> done;
    for (int t = 0; t < kTasks; ++t) {
        auto p = std::make_shared<std::promise<void>>();
        done.push_back(p->get_future());
        spawn([](AsyncMutex& m, long& counter, std::shared_ptr<std::promise<void>> p) -> awaitable<void> {
            for (int r = 0; r < kRounds; ++r) {
                auto g = co_await m.lock();
                // The read and the write are separate on purpose. If two tasks were inside at
                // once, both could read the same value and one step would be lost, so the total
                // would fall short of 64 * 200 = 12800.
                long v = counter;
                // Every seventh round suspends while the mutex is held, which widens the gap
                // between read and write.
                if (r % 7 == 0) co_await sleep_for(std::chrono::microseconds(50));
                counter = v + 1;
            }
            p->set_value();
        }(m, counter, p));
    }
    for (auto& f : done) ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(counter, static_cast<long>(kTasks) * kRounds);
    // Each guard ends with its round, before the promise is set, so the mutex has to be free by
    // now.
    EXPECT_TRUE(m.try_lock().has_value());
}

TEST(AsyncMutex, WaiterHoldsNoThread) {
    // More waiters than task threads: if a waiter held a thread, the holder could never finish.
    AsyncMutex m;
    auto g = m.try_lock();
    std::vector<std::future<void>> done;
    for (int i = 0; i < 200; ++i) {
        auto p = std::make_shared<std::promise<void>>();
        done.push_back(p->get_future());
        spawn([](AsyncMutex& m, std::shared_ptr<std::promise<void>> p) -> awaitable<void> {
            auto guard = co_await m.lock();
            guard.release();
            p->set_value();
        }(m, p));
    }
    // An unrelated task has to finish while 200 others wait for the mutex, which g still holds.
    auto ok = block_on([]() -> awaitable<int> { co_return 7; }());
    EXPECT_EQ(ok, 7);
    g->release();
    for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
}

TEST(Timeout, ExpiresAndCompletes) {
    // An empty optional means that the time ran out; a value means that the task finished first.
    auto slow = block_on(with_timeout([]() -> awaitable<int> {
        co_await sleep_for(5s);
        co_return 1;
    }(), 50ms));
    EXPECT_FALSE(slow.has_value());
    auto fast = block_on(with_timeout([]() -> awaitable<int> { co_return 2; }(), 5s));
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, 2);
}

TEST(RunBlocking, ResultComesBack) {
    auto v = block_on([]() -> awaitable<int> {
        auto job = [] {
            std::this_thread::sleep_for(10ms);
            return 42;
        };
        int result = co_await offload(std::move(job));
        co_return result;
    }());
    EXPECT_EQ(v, 42);
}

// Failure values travel back intact (a double destruction here would crash).
TEST(RunBlocking, ErrorResultsSurvive) {
    auto v = block_on([]() -> awaitable<tessiva::Result<int>> {
        // A text of 100 characters does not fit the small-string buffer of the common standard
        // libraries, so it lives on the heap, where a second destruction would free it twice.
        auto job = []() -> tessiva::Result<int> { return tessiva::fail(std::string(100, 'x')); };
        auto result = co_await offload(std::move(job));
        co_return result;
    }());
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), std::string(100, 'x'));
}

}  // namespace
