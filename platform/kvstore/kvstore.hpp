#pragma once
// The persistent JSON key-value store: one file holding a JSON object of top-level keys. A store
// is opened once per process and file path and stays open; get/set/remove work on the open
// content, save writes the whole content (temporary file in the same directory, then rename, mode
// 0600), so a crash never leaves a half-written file.
//
// Several processes may use one file: a read-change-write holds `lock_store`, which excludes the
// other threads and processes and re-reads the file, so each change starts from what the last
// writer left instead of from what this process read earlier.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tessiva::kvstore {

struct Store {
    std::filesystem::path path;
    // Held by a caller for a whole read-change-write of several keys (never by the functions below);
    // lock_store takes it.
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

// Exclusive use of a store by one thread of one process, until destroyed.
class StoreLock {
public:
    StoreLock(StoreLock&& o) noexcept : hold_(std::move(o.hold_)), fd_(std::exchange(o.fd_, -1)) {}
    StoreLock& operator=(StoreLock&&) = delete;
    ~StoreLock();

private:
    friend Result<StoreLock> lock_store(Store& store);
    StoreLock(std::unique_lock<std::mutex> hold, int fd) : hold_(std::move(hold)), fd_(fd) {}
    std::unique_lock<std::mutex> hold_;
    int fd_ = -1;
};

// Takes the store's operation lock and an exclusive flock on "<file>.lock" beside the file
// (creating the directory), waiting for other processes, then replaces the open content with the
// file's current content. Where the lock file cannot be made (the directory cannot be written)
// no process can write the store either and only the operation lock is taken. A file that cannot
// be read or is not a JSON object fails with a description, leaving the open content as it was.
Result<StoreLock> lock_store(Store& store);

}  // namespace tessiva::kvstore
