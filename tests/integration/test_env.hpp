#pragma once
// Where the integration tests find their servers: scripts/test-servers exports these variables.
// Without them a test skips locally, but under CI=true it fails: CI must never pass on a skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessiva::test {

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// The variable's value, or "" after failing (CI) or skipping (elsewhere) the current test.
inline std::string server_env(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
    if (in_ci()) ADD_FAILURE() << name << " is not set: start scripts/test-servers";
    else GTEST_SKIP_("test servers not running");
    return {};
}

}  // namespace tessiva::test

// Use at the top of a test body: reads the variable or leaves the test.
#define TESSIVA_REQUIRE_ENV(var, name)                   \
    std::string var = ::tessiva::test::server_env(name); \
    if (var.empty()) return
