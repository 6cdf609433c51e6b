#pragma once
// The persistent JSON key-value store: one file holding a JSON object of top-level keys. A store
// is opened once per process and file path and stays open; get/set/remove work on the open
// content, save writes the whole content (temporary file in the same directory, then rename, mode
// 0600), so a crash never leaves a half-written file.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tessiva::kvstore {

struct Store {
    std::filesystem::path path;
    // Held by a caller for a whole read-change-write of several keys (never by the functions below).
    std::mutex operation_lock;
    // Guards `values` for each single get, set, remove and save.
    std::mutex values_lock;
    Json values = Json::object();
};

// The open store for `path`, reading the file on the first open of the process (no file: empty).
// A file that cannot be read or is not a JSON object fails with a description and is left alone;
// the next open tries again.
Result<std::shared_ptr<Store>> open_store(const std::filesystem::path& path);
// A copy of the value under `key`, or nothing.
std::optional<Json> get(Store& store, std::string_view key);
// Replaces the value under `key` in the open store.
void set(Store& store, const std::string& key, Json value);
// Removes `key` from the open store (no error when absent).
void remove(Store& store, std::string_view key);
// Writes the whole open content to the file, creating its directory; fails with a description.
Result<void> save(Store& store);

}  // namespace tessiva::kvstore
