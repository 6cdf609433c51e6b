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

inline std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace tessiva::test

// Use at the top of a test body: reads the variable, or fails (CI) / skips (elsewhere) the test.
#define TESSIVA_REQUIRE_ENV(var, name)                                              \
    std::string var = ::tessiva::test::env_or_empty(name);                          \
    if (var.empty()) {                                                              \
        if (::tessiva::test::in_ci()) FAIL() << name << " is not set: start scripts/test-servers"; \
        GTEST_SKIP() << "test servers not running (" << name << ")";               \
    }
