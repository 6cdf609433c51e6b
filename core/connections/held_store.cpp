/*
 * Gives a caller the saved-connection file opened, locked and topped with the changes this process
 * could not write before. hold_store opens the store, takes its lock and then lays the
 * process-wide record for that path over the content; save_held writes the content and, on
 * success, empties that record. A caller whose save fails must enter its change in the record
 * itself, since save_held notes nothing.
 */
#include "core/connections/held_store.hpp"

#include <filesystem>
#include <mutex>

namespace tessiva {

namespace {

Result<std::shared_ptr<kvstore::Store>> open_connections_store(const AppHandle& app) {
    auto store = kvstore::open_store(app.data_dir / CONNECTIONS_FILE_NAME);
    if (!store) return prefixed("Store error: ", std::move(store).take_error());
    return store;
}

std::mutex unsaved_lock;  // guards the map itself; an entry is used under its store's lock
// The returned reference stays valid after the map lock goes, because std::map does not move its
// entries on insertion and none is erased here.
Unsaved& unsaved_of(const kvstore::Store& store) {
    static std::map<std::filesystem::path, Unsaved> all;
    std::lock_guard lk(unsaved_lock);
    return all[store.path];
}

}  // namespace

Result<Held> hold_store(const AppHandle& app) {
    auto store = open_connections_store(app);
    if (!store) return std::move(store).take_error();
    auto lock = kvstore::lock_store(**store);
    if (!lock) return prefixed("Store error: ", std::move(lock).take_error());
    Unsaved& unsaved = unsaved_of(**store);
    if (unsaved.key_moved) kvstore::remove(**store, KEY_MEMBER);
    if (!unsaved.entries.empty()) {
        Json connections = kvstore::get(**store, CONNECTIONS_MEMBER).value_or(Json::object());
        if (connections.is_object()) {
            for (const auto& [id, entry] : unsaved.entries) {
                if (entry) connections[id] = encode_stored_connection(*entry);
                else connections.erase(id);
            }
            kvstore::set(**store, CONNECTIONS_MEMBER, std::move(connections));
        }
    }
    return Held{std::move(*store), std::move(*lock), unsaved};
}

Result<void> save_held(Held& held) {
    auto saved = kvstore::save(*held.store);
    if (saved) held.unsaved = Unsaved{};
    return saved;
}

}  // namespace tessiva
