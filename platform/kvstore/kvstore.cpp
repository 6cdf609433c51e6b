/*
 * Keeps JSON objects in memory, one Store per path, and moves them from and to their files.
 * open_store hands out shared Stores from a process-wide registry; get, set and remove touch only
 * the memory, and save writes it out. A change that other processes must not overlap starts with
 * lock_store and keeps the StoreLock until save has returned. The lock order is operation_lock,
 * the file lock, then values_lock.
 */
#include "platform/kvstore/kvstore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace tessiva::kvstore {

namespace {

std::mutex registry_lock;
// Use only with registry_lock held. Entries are not removed, so a Store lives as long as the
// process, and two spellings of one path give two Stores.
std::map<std::filesystem::path, std::shared_ptr<Store>>& registry() {
    static std::map<std::filesystem::path, std::shared_ptr<Store>> stores;
    return stores;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

Result<Json> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, because the exists call below may change errno.
        int e = errno;
        std::error_code ec;
        // Only a file known to be absent counts as empty. If the check itself fails, the open
        // error is reported instead.
        if (!std::filesystem::exists(path, ec) && !ec) return Json::object();
        return fail(ErrorKind::io, "cannot read " + path.string() + ": " + errno_text(e));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(ErrorKind::io, "cannot read " + path.string());
    Json value;
    try {
        // An existing file of zero bytes fails here; it is not taken for an empty store.
        value = Json::parse(text.str());
    } catch (const Json::exception& e) {
        return fail(path.string() + " is not valid JSON: " + e.what());
    }
    if (!value.is_object()) return fail(path.string() + " does not hold a JSON object");
    return value;
}

// One write may take fewer bytes than asked: if 4 of 10 go out, the next call sends 6 from offset
// 4. On failure errno is left for the caller.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Result<std::shared_ptr<Store>> open_store(const std::filesystem::path& path) {
    // Held across the file read, so two threads opening a path for the first time cannot create
    // two Stores for it.
    std::lock_guard lk(registry_lock);
    auto& stores = registry();
    if (auto it = stores.find(path); it != stores.end()) return it->second;
    auto values = read_file(path);
    if (!values) return std::move(values).take_error();
    auto store = std::make_shared<Store>();
    store->path = path;
    store->values = std::move(*values);
    stores.emplace(path, store);
    return store;
}

std::optional<Json> get(Store& store, std::string_view key) {
    std::lock_guard lk(store.values_lock);
    auto it = store.values.find(key);
    if (it == store.values.end()) return std::nullopt;
    return *it;
}

void set(Store& store, const std::string& key, Json value) {
    std::lock_guard lk(store.values_lock);
    store.values[key] = std::move(value);
}

void remove(Store& store, std::string_view key) {
    std::lock_guard lk(store.values_lock);
    auto it = store.values.find(key);
    if (it != store.values.end()) store.values.erase(it);
}

Result<void> save(Store& store) {
    std::lock_guard lk(store.values_lock);
    const std::filesystem::path dir = store.path.parent_path();
    std::error_code ec;
    if (!dir.empty()) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return fail(ErrorKind::io, "cannot create " + dir.string() + ": " + ec.message());
    }
    // The replace handler substitutes invalid UTF-8 in strings, where the default would throw.
    std::string text = store.values.dump(2, ' ', false, Json::error_handler_t::replace);
    text += '\n';

    // Placed beside the target because rename cannot cross file systems. mkstemp overwrites the X
    // characters in place, so `tmp` then holds the real name.
    std::string tmp = (dir / (store.path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmp.data());  // created with mode 0600
    if (fd < 0) return fail(ErrorKind::io, "cannot create a temporary file in " + dir.string() + ": " + errno_text(errno));
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content. The chain stops at the first failure, so errno belongs to that step.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(ErrorKind::io, "cannot write " + tmp + ": " + errno_text(e));
    }
    if (::rename(tmp.c_str(), store.path.c_str()) != 0) {
        e = errno;
        ::unlink(tmp.c_str());
        return fail(ErrorKind::io, "cannot replace " + store.path.string() + ": " + errno_text(e));
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    // The new content is already in place, so a failure here does not fail the save.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

StoreLock::~StoreLock() {
    // The descriptor is -1 after a move or when no lock file could be opened. The file lock goes
    // first; the operation lock follows when the members are destroyed.
    if (fd_ >= 0) ::close(fd_);  // releases the flock
}

Result<StoreLock> lock_store(Store& store) {
    // Not recursive: a thread still holding this store's StoreLock must not call again.
    std::unique_lock hold(store.operation_lock);
    const std::filesystem::path lock_path = store.path.string() + ".lock";
    int fd = -1;
    std::error_code ec;
    const std::filesystem::path dir = store.path.parent_path();
    // create_directories answers false for a directory that already exists, so a clear `ec` counts
    // as success too.
    if (dir.empty() || std::filesystem::create_directories(dir, ec) || !ec) {
        fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        // flock needs no write access, so an existing lock file that can only be read still
        // serves.
        if (fd < 0) fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd >= 0) {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(ErrorKind::io, "cannot lock " + lock_path.string() + ": " + errno_text(e));
        }
    }
    // From here the lock object owns both locks, and a failed read below releases them on return.
    StoreLock lock(std::move(hold), fd);
    auto values = read_file(store.path);
    if (!values) return std::move(values).take_error();
    std::lock_guard lk(store.values_lock);
    // Changes set but not saved before this call are dropped, so make them after taking the lock.
    store.values = std::move(*values);
    return lock;
}

}  // namespace tessiva::kvstore
