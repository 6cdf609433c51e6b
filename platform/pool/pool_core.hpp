#pragma once
// A small connection pool for blocking client libraries (MariaDB Connector/C, SQLite). Settings:
// at most 10 connections, none kept for their own sake, a 10 s acquire time-out that includes
// opening a connection, idle connections closed after 600 s, connections older than 1800 s
// replaced, an idle connection checked before hand-out, waiters served in arrival order.
// Opening, checking and closing run on runtime::blocking_pool(); waiting holds no thread.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

struct PoolSettings {
    std::size_t max_connections = 10;
    std::chrono::seconds acquire_timeout{10};
    std::chrono::seconds idle_timeout{600};
    std::chrono::seconds max_lifetime{1800};
    std::chrono::seconds reap_interval{30};
};

template <class Conn>
struct PoolCore : std::enable_shared_from_this<PoolCore<Conn>> {
    using clock = std::chrono::steady_clock;
    // Blocking: opens one connection before `deadline`, or the error text.
    std::function<Result<Conn*>(clock::time_point deadline)> open;
    // Blocking: true when the connection still works.
    std::function<bool(Conn*)> check;
    // Blocking: closes the connection.
    std::function<void(Conn*)> close;
    // Text of the acquire time-out failure.
    std::string timeout_text = "timed out while waiting for an open connection";
    PoolSettings settings;

    struct Slot {
        Conn* conn = nullptr;  // null = permission to open a new connection
        clock::time_point created{};
        clock::time_point last_used{};
    };
    struct Waiter {
        std::optional<Slot> granted;
        runtime::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
        explicit Waiter(const runtime::asio::any_io_executor& ex) : wake(ex, 1) {}
    };

    std::mutex m;
    std::deque<Slot> idle;  // front = least recently used
    std::size_t total = 0;  // open or being opened
    std::deque<std::shared_ptr<Waiter>> waiters;

    ~PoolCore() {
        for (auto& s : idle) close(s.conn);
    }

    // Gives a connection back; `broken` closes it instead of keeping it.
    void give_back(Slot s, bool broken) {
        std::shared_ptr<Waiter> w;
        {
            std::lock_guard lk(m);
            if (broken || clock::now() - s.created >= settings.max_lifetime) {
                Conn* c = s.conn;
                if (c) runtime::post_blocking([close = close, c] { close(c); });
                s = Slot{};
            } else {
                s.last_used = clock::now();
            }
            if (!waiters.empty()) {
                w = std::move(waiters.front());
                waiters.pop_front();
                w->granted = s;
            } else if (s.conn) {
                idle.push_back(s);
            } else {
                --total;
            }
        }
        if (w) w->wake.try_send(boost::system::error_code{});
    }

    // Closes idle connections past the idle time-out or the lifetime.
    void reap() {
        std::vector<Conn*> doomed;
        {
            std::lock_guard lk(m);
            auto now = clock::now();
            for (auto it = idle.begin(); it != idle.end();) {
                if (now - it->last_used >= settings.idle_timeout || now - it->created >= settings.max_lifetime) {
                    doomed.push_back(it->conn);
                    it = idle.erase(it);
                    --total;
                } else {
                    ++it;
                }
            }
        }
        for (Conn* c : doomed) close(c);
    }
};

template <class Conn>
runtime::awaitable<void> pool_reaper(std::weak_ptr<PoolCore<Conn>> weak, std::chrono::seconds interval) {
    for (;;) {
        co_await runtime::sleep_for(interval);
        auto p = weak.lock();
        if (!p) co_return;
        auto reap = [p] {
            p->reap();
            return 0;
        };
        co_await runtime::offload(reap);
    }
}

// Starts the periodic clean-up; it ends by itself when the pool goes.
template <class Conn>
void pool_start_reaper(const std::shared_ptr<PoolCore<Conn>>& pool) {
    std::weak_ptr<PoolCore<Conn>> weak = pool;
    runtime::spawn(pool_reaper<Conn>(weak, pool->settings.reap_interval));
}

// A connection on loan; it goes back to its pool when the lease goes.
template <class Conn>
class PoolLease {
public:
    PoolLease() = default;
    PoolLease(std::shared_ptr<PoolCore<Conn>> pool, typename PoolCore<Conn>::Slot slot)
        : pool_(std::move(pool)), slot_(slot) {}
    PoolLease(PoolLease&& o) noexcept : pool_(std::move(o.pool_)), slot_(o.slot_), broken_(o.broken_) { o.slot_ = {}; }
    PoolLease& operator=(PoolLease&& o) noexcept {
        if (this != &o) {
            reset();
            pool_ = std::move(o.pool_);
            slot_ = o.slot_;
            broken_ = o.broken_;
            o.slot_ = {};
        }
        return *this;
    }
    PoolLease(const PoolLease&) = delete;
    PoolLease& operator=(const PoolLease&) = delete;
    ~PoolLease() { reset(); }

    Conn* get() const { return slot_.conn; }
    // The connection is closed instead of reused when the lease goes.
    void mark_broken() { broken_ = true; }
    void reset() {
        if (pool_ && slot_.conn) pool_->give_back(slot_, broken_);
        pool_.reset();
        slot_ = {};
    }

private:
    std::shared_ptr<PoolCore<Conn>> pool_;
    typename PoolCore<Conn>::Slot slot_{};
    bool broken_ = false;
};

// Obtains a connection within the acquire time-out: an idle one (checked first; one that fails or
// is too old is replaced), a new one while fewer than the maximum exist, or the next one given back.
template <class Conn>
runtime::awaitable<Result<PoolLease<Conn>>> pool_acquire(std::shared_ptr<PoolCore<Conn>> pool) {
    using Core = PoolCore<Conn>;
    using Slot = typename Core::Slot;
    auto deadline = Core::clock::now() + pool->settings.acquire_timeout;
    std::optional<Slot> slot;
    std::shared_ptr<typename Core::Waiter> waiter;
    {
        std::lock_guard lk(pool->m);
        if (pool->waiters.empty() && !pool->idle.empty()) {
            slot = pool->idle.back();
            pool->idle.pop_back();
        } else if (pool->waiters.empty() && pool->total < pool->settings.max_connections) {
            ++pool->total;
            slot = Slot{};
        } else {
            waiter = std::make_shared<typename Core::Waiter>(co_await runtime::asio::this_coro::executor);
            pool->waiters.push_back(waiter);
        }
    }
    if (waiter) {
        auto woke = co_await runtime::with_timeout(
            waiter->wake.async_receive(runtime::asio::as_tuple(runtime::asio::use_awaitable)),
            deadline - Core::clock::now());
        (void)woke;
        std::lock_guard lk(pool->m);
        if (waiter->granted) {
            slot = *waiter->granted;
        } else {
            std::erase(pool->waiters, waiter);
            co_return fail(ErrorKind::timeout, pool->timeout_text);
        }
    }
    // A granted or idle connection: check it (and its age) before hand-out.
    if (slot->conn) {
        Slot s = *slot;
        auto p = pool;
        auto check = [p, s] {
            if (Core::clock::now() - s.created >= p->settings.max_lifetime) return false;
            try {
                return p->check(s.conn);
            } catch (...) {
                return false;  // a check that cannot tell means a connection not to hand out
            }
        };
        bool fine = co_await runtime::offload(check);
        if (fine) co_return PoolLease<Conn>(pool, s);
        Conn* c = s.conn;
        runtime::post_blocking([close = pool->close, c] { close(c); });
        slot = Slot{};  // keep the reservation: open a fresh one instead
    }
    // Open a new connection under the same deadline. If we give up first, the late connection
    // is given back to the pool so that nothing leaks.
    auto p = pool;
    auto open = [p, deadline]() -> Result<Slot> {
        Result<Conn*> r = fail("connection failed");
        try {
            r = p->open(deadline);
        } catch (const std::exception& e) {
            r = fail(e.what());
        } catch (...) {
        }
        if (!r) return std::move(r).take_error();
        return Slot{*r, Core::clock::now(), Core::clock::now()};
    };
    auto late = [p](Result<Slot>&& v) {
        if (v) p->give_back(v.value(), false);
        else p->give_back(Slot{}, true);
    };
    auto limit = deadline + std::chrono::milliseconds(200);
    auto opened = co_await runtime::offload(open, limit, late);
    if (!opened) {
        co_return fail(ErrorKind::timeout, pool->timeout_text);
    }
    if (!*opened) {
        pool->give_back(Slot{}, true);
        co_return std::move(*opened).take_error();
    }
    co_return PoolLease<Conn>(pool, opened->value());
}

}  // namespace tessiva
