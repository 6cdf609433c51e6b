#pragma once
// Shared pieces of the saved-connection tests: a private data directory whose keyring entry is
// removed afterwards, file helpers and a way to run a command to completion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "core/common/app_handle.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/integration/run_sync.hpp"
#include "tests/integration/test_env.hpp"

namespace tessiva::test {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A fresh data directory (not yet created, as on a new installation); the directory and its
// keyring entry go when the test ends.
struct DataDir {
    fs::path dir;
    AppHandle app;

    explicit DataDir(const std::string& tag) {
        static std::atomic<int> counter{0};
        dir = fs::temp_directory_path() /
              ("tessiva-store-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)) / "data";
        fs::remove_all(dir.parent_path());
        app.data_dir = dir;
        (void)credentials::delete_key(dir);
    }
    ~DataDir() {
        (void)credentials::delete_key(dir);
        std::error_code ec;
        fs::remove_all(dir.parent_path(), ec);
    }
    fs::path file() const { return dir / "connections.json"; }
    Json file_json() const { return Json::parse(read_bytes(file())); }
};

}  // namespace tessiva::test

// The keyring of scripts/test-servers must be reachable (a failure under CI=true, else a skip).
#define TESSIVA_REQUIRE_KEYRING()                                  \
    TESSIVA_REQUIRE_ENV(bus_address_, "DBUS_SESSION_BUS_ADDRESS"); \
    (void)bus_address_
