/*
 * Builds stamped log lines and guards the two shared collections of AppState, the log and the
 * connection registry. Readers take a shared lock and leave with a copy, so nothing they hold
 * depends on the lock afterwards.
 */
#include "core/common/app_state.hpp"

#include <spdlog/spdlog.h>

#include <ctime>
#include <mutex>

#include "core/common/logging.hpp"

namespace tessiva {

std::string make_log_entry(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string entry;
    entry.reserve(n + 3 + message.size());
    entry += '[';
    entry.append(stamp, n);
    entry += "] ";
    entry += message;
    return entry;
}

void AppState::add_log(std::string_view message) {
    std::string entry = make_log_entry(message);
    log_db_info(entry);  // outside the lock: the write to standard error may be slow
    std::unique_lock lk(log_lock);
    log_entries.push_back(std::move(entry));
    // Each push trims under the same lock, so one erase is enough: the 201st entry drops the
    // first.
    if (log_entries.size() > MAX_LOG_ENTRIES) log_entries.erase(log_entries.begin());
}

std::vector<std::string> AppState::get_logs() const {
    std::shared_lock lk(log_lock);
    return log_entries;
}

void AppState::clear_logs() {
    std::unique_lock lk(log_lock);
    log_entries.clear();
}

std::shared_ptr<SharedConnection> AppState::find_connection(const std::string& id) const {
    std::shared_lock lk(connections_lock);
    // The returned pointer shares ownership, so the connection outlives a removal from the map.
    auto it = active_connections.find(id);
    return it == active_connections.end() ? nullptr : it->second;
}

}  // namespace tessiva
