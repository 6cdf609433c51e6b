#pragma once
// The task runtime: one shared multi-threaded Boost.Asio pool for command tasks, a bounded pool of
// blocking workers for calls that cannot be made asynchronous, an asynchronous FIFO mutex and
// time-outs. Coroutines are C++20 `awaitable`s.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessiva::runtime {

namespace asio = boost::asio;
using asio::awaitable;

// The shared task runtime (created on first use, lives until exit).
asio::thread_pool& task_pool();
// Workers for blocking calls (database clients' blocking APIs, file work); bounded in size.
asio::thread_pool& blocking_pool();

// Starts `task` as a detached task on the task runtime; an escaping exception is logged, never fatal.
void spawn(awaitable<void> task);

// Off-loads blocking work (database clients' blocking APIs, file work) from a task thread.
// offload(f): runs `f` on a blocking worker and resumes the caller on its own executor with f's
// value. An exception escaping `f` is rethrown in the caller (the command then answers an error),
// never left to end the worker thread.
// Not a coroutine: `f` and its value travel through the completion handler, never through a
// coroutine frame.
template <class F>
awaitable<std::invoke_result_t<F&>> offload(F f) {
    using R = std::invoke_result_t<F&>;
    auto fp = std::make_shared<F>(std::move(f));
    if constexpr (std::is_void_v<R>) {
        return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
            [fp](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                asio::post(blocking_pool(), [fp, h]() mutable {
                    std::exception_ptr error;
                    try {
                        (*fp)();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h, error]() mutable { std::move(*h)(error); });
                });
            },
            asio::use_awaitable);
    } else {
        static_assert(std::is_default_constructible_v<R>, "offload needs a default-constructible value type");
        return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
            [fp](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                asio::post(blocking_pool(), [fp, h]() mutable {
                    std::exception_ptr error;
                    std::shared_ptr<R> v;
                    try {
                        v = std::make_shared<R>((*fp)());
                    } catch (...) {
                        error = std::current_exception();
                        v = std::make_shared<R>();
                    }
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h, v, error]() mutable { std::move(*h)(error, std::move(*v)); });
                });
            },
            asio::use_awaitable);
    }
}

// offload(f, deadline, late): the same, but the caller waits only until `deadline`, without
// holding a thread: nullopt when the deadline came first; the late value is then handed to
// `late` on the worker (a late exception is dropped). A plain with_timeout over a blocking call
// would wait for the call to finish anyway.
template <class F, class Late>
awaitable<std::optional<std::invoke_result_t<F&>>> offload(F f, std::chrono::steady_clock::time_point deadline,
                                                            Late late) {
    using T = std::invoke_result_t<F&>;
    auto fp = std::make_shared<F>(std::move(f));
    auto lp = std::make_shared<Late>(std::move(late));
    // Whichever comes first, the value or the deadline, takes the handler.
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<T>)>(
        [fp, lp, deadline](auto handler) {
            using H = decltype(handler);
            // Once the timer's wait is queued it may fire on another thread and resume the
            // caller, destroying this initiation and its captures: the job takes locals.
            auto job = fp;
            auto on_late = lp;
            struct State {
                std::mutex m;
                std::shared_ptr<H> h;
                std::optional<asio::steady_timer> timer;
            };
            auto st = std::make_shared<State>();
            auto executor = asio::get_associated_executor(handler);
            st->h = std::make_shared<H>(std::move(handler));
            auto take = [st]() {
                std::lock_guard lk(st->m);
                return std::exchange(st->h, nullptr);
            };
            st->timer.emplace(executor, deadline);
            st->timer->async_wait([take](boost::system::error_code) {
                if (auto h = take()) {
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h]() mutable { std::move(*h)(std::exception_ptr{}, std::optional<T>{}); });
                }
            });
            asio::post(blocking_pool(), [fp = std::move(job), lp = std::move(on_late), take]() mutable {
                std::exception_ptr error;  // rethrown in the caller; a late one is dropped
                std::shared_ptr<std::optional<T>> v;
                try {
                    v = std::make_shared<std::optional<T>>((*fp)());
                } catch (...) {
                    error = std::current_exception();
                }
                if (auto h = take()) {
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h, v, error]() mutable {
                        std::move(*h)(error, v ? std::move(*v) : std::optional<T>{});
                    });
                } else if (v) {
                    (*lp)(std::move(**v));
                }
            });
        },
        asio::use_awaitable);
}

// Runs `f` on a blocking worker without anybody waiting for it; an escaping exception is logged.
void post_blocking(std::function<void()> f);

// Suspends the calling task for `d` without holding a thread.
awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs `op`, giving up after `d`: nullopt on time-out. The operation is asked to stop through
// Asio's cancellation; an operation that ignores cancellation keeps running but its value is lost.
template <class T>
awaitable<std::optional<T>> with_timeout(awaitable<T> op, std::chrono::steady_clock::duration d) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
    co_return std::nullopt;
}

// An asynchronous mutex: a waiter is suspended without holding a thread; waiters are served in
// arrival order and ownership passes directly from the unlocker to the next waiter, so no wake-up
// can be lost. lock() answers a guard that unlocks when it goes.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }
        bool owns() const { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    awaitable<Guard> lock();
    // Takes the mutex only if it is free at once.
    std::optional<Guard> try_lock();

private:
    void unlock();
    std::mutex m_;
    bool locked_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace tessiva::runtime
