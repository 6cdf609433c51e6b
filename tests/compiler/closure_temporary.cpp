// The smallest form of the GCC 12 coroutine fault this code base works around: a closure written
// inside a co_await operand and passed by value to a coroutine is destroyed twice (AddressSanitizer:
// "attempting free on address which was not malloc()-ed"). Built with AddressSanitizer and run by
// ctest, which expects it to fail under GCC 12 and to pass elsewhere; once a compiler passes,
// the rule in docs/coroutines.md can go.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <string>

namespace asio = boost::asio;

template <class F>
asio::awaitable<std::string> call(F f) {
    co_return f();
}

asio::awaitable<std::string> closure_in_operand(std::string x) {
    co_return co_await call([x, y = std::string(50, 'y')] { return x + y; });
}

int main() {
    asio::thread_pool pool(1);
    auto done = asio::co_spawn(pool, closure_in_operand("x"), asio::use_future);
    std::string s = done.get();
    std::puts(s.size() == 51 ? "ok" : "wrong value");
    return s.size() == 51 ? 0 : 1;
}
