/*
 * Supplies one thread pool for coroutines, another for blocking jobs, and a queueing mutex for
 * coroutines. Exceptions that escape a spawned task or a posted job end in the log. The mutex
 * guards its own state with a briefly held std::mutex and resumes a waiter by posting to that
 * waiter's executor.
 */
#include "platform/runtime/runtime.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <thread>

namespace tessiva::runtime {

// hardware_concurrency() may answer 0 when it cannot tell; the floor of 4 then gives 4 threads, as
// it does on a 2-core machine.
asio::thread_pool& task_pool() {
    // Never destroyed: exit must not wait for tasks that are still running (a long query).
    static auto* pool = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

asio::thread_pool& blocking_pool() {
    // Enough for every connection of a busy session to wait on its server at once.
    static auto* pool = new asio::thread_pool(64);
    return *pool;
}

void spawn(awaitable<void> task) {
    asio::co_spawn(task_pool(), std::move(task), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            spdlog::error("task failed: {}", ex.what());
        } catch (...) {
            spdlog::error("task failed");
        }
    });
}

void post_blocking(std::function<void()> f) {
    asio::post(blocking_pool(), [f = std::move(f)] {
        try {
            f();
        } catch (const std::exception& ex) {
            spdlog::error("background job failed: {}", ex.what());
        } catch (...) {
            spdlog::error("background job failed");
        }
    });
}

awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    auto ex = co_await asio::this_coro::executor;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, ex](auto handler) {
            std::unique_lock lk(m_);
            if (!locked_) {
                locked_ = true;
                lk.unlock();
                // Posted, not called: an asynchronous operation must not complete inside its own
                // initiation.
                asio::post(ex, std::move(handler));
                return;
            }
            // std::function needs a copyable target and the handler may be move-only, hence the
            // shared_ptr.
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            waiters_.push_back([h, ex]() mutable { asio::post(ex, std::move(*h)); });
        },
        asio::use_awaitable);
    co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lk(m_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

// With A holding and B and C queued, A's unlock resumes B while locked_ stays true, so try_lock
// still answers nullopt; C's unlock finds the queue empty and clears it.
void AsyncMutex::unlock() {
    std::function<void()> next;
    {
        std::lock_guard lk(m_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
        // locked_ stays true: ownership goes straight to the next waiter.
    }
    next();
}

}  // namespace tessiva::runtime
