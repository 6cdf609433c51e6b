#pragma once
// Waiting for a command that runs elsewhere, with a bound: a command that hangs fails its test,
// and the rest of the binary's tests still run.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace tessiva::test {

// Waits up to `bound` for `f`; when it does not answer in time, fails the test, lets the command
// end (`unblock`: e.g. release the lock it waits on) and waits for it, so that no command outlives
// the test and what it holds. Returns its value.
template <class T>
T within(std::future<T>& f, std::chrono::milliseconds bound, const std::string& what,
         const std::function<void()>& unblock = {}) {
    if (f.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not answer within " << bound.count() << " ms";
        if (unblock) unblock();
        f.wait();
    }
    return f.get();
}

}  // namespace tessiva::test
