#pragma once
// Runs a coroutine on the task runtime and waits for its value: the one way tests and
// benchmarks call a command body from a plain thread.
#include <boost/asio/use_future.hpp>

#include <optional>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace tessiva::test {

template <class T>
T run_sync(runtime::awaitable<T> a) {
    std::optional<T> out;
    auto fut = runtime::asio::co_spawn(
        runtime::task_pool(), [&]() -> runtime::awaitable<void> { out.emplace(co_await std::move(a)); },
        runtime::asio::use_future);
    fut.get();
    return std::move(*out);
}

}  // namespace tessiva::test
