#pragma once
// Runs a blocking function on the blocking workers and resumes the caller with its Result.
// Plain posted handlers, no coroutine around `f`.
// GCC 12 destroys temporaries made inside a co_await expression twice: callers name the function
// first and pass it with std::move, never as a lambda written inside the co_await.
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Runs blocking `f` (answering any movable type, Result<T> included) on a blocking worker. An
// exception escaping `f` is rethrown here, in the caller, instead of ending the worker thread.
template <class F>
runtime::awaitable<std::invoke_result_t<F&>> run_blocking_result(F f) {
    using R = std::invoke_result_t<F&>;
    auto ex = co_await runtime::asio::this_coro::executor;
    std::optional<R> out;
    std::exception_ptr error;
    co_await runtime::asio::async_initiate<decltype(runtime::asio::use_awaitable), void()>(
        [&out, &error, &f, ex](auto handler) {
            runtime::asio::post(runtime::blocking_pool(), [&out, &error, &f, ex, h = std::move(handler)]() mutable {
                try {
                    out.emplace(f());
                } catch (...) {
                    error = std::current_exception();
                }
                runtime::asio::post(ex, std::move(h));
            });
        },
        runtime::asio::use_awaitable);
    if (error) std::rethrow_exception(error);
    co_return std::move(*out);
}

}  // namespace tessiva
