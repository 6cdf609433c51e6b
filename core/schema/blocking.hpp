#pragma once
// run_blocking for functions answering a Result: the worker hands back an optional, because the
// task machinery needs a default-constructible value and Result has none.
#include <optional>
#include <type_traits>
#include <utility>

#include "core/common/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Runs blocking `f` (answering Result<T>) on a blocking worker and resumes with its result.
template <class F>
runtime::awaitable<std::invoke_result_t<F>> run_blocking_result(F f) {
    using R = std::invoke_result_t<F>;
    auto r = co_await runtime::run_blocking([f = std::move(f)]() mutable { return std::optional<R>(f()); });
    co_return std::move(*r);
}

}  // namespace tessiva
