#pragma once
// The one shared state of all commands: the activity log and the registry of open connections,
// each behind its own short reader-writer lock (never held across a wait; never poisoned).
#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva {

struct SharedConnection;  // core/connections/shared_connection.hpp

inline constexpr std::size_t MAX_LOG_ENTRIES = 200;

struct AppState {
    mutable std::shared_mutex log_lock;
    std::vector<std::string> log_entries;  // oldest first, at most MAX_LOG_ENTRIES

    mutable std::shared_mutex connections_lock;
    std::map<std::string, std::shared_ptr<SharedConnection>> active_connections;

    // Stamps the message with local time, writes it to standard error at info, then stores it.
    void add_log(std::string_view message);
    // A copy of all entries, oldest first.
    std::vector<std::string> get_logs() const;
    // Removes every entry.
    void clear_logs();
    // The registry entry for `id`, or null ("Not connected" for the caller).
    std::shared_ptr<SharedConnection> find_connection(const std::string& id) const;
};

// The entry text for a message at the current local time: "[%Y-%m-%d %H:%M:%S] " + message.
std::string make_log_entry(std::string_view message);

}  // namespace tessiva
