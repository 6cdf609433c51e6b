/*
 * Loads, saves and deletes saved connections, sealing passwords on the way in and opening them on
 * the way out. Each operation takes the store with hold_store, gets the key if passwords are
 * involved, and reads the whole map; a change writes the whole map back through put_connections.
 * The hold lasts to the end of the function, so a read and the write that follows it belong
 * together.
 */
#include "core/connections/store.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core/connections/held_store.hpp"
#include "core/connections/password_key.hpp"
#include "core/connections/sealing.hpp"
#include "core/connections/stored_connection.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/kvstore/kvstore.hpp"

namespace tessiva {

namespace {

// The map under "connections" (empty when absent); the failure carries its prefix.
Result<std::map<std::string, StoredConnection>> get_connections(kvstore::Store& store) {
    auto value = kvstore::get(store, CONNECTIONS_MEMBER);
    // A missing member means nothing has been saved yet. A malformed one is a failure instead, so
    // a save or delete stops before writing over it.
    if (!value) return std::map<std::string, StoredConnection>{};
    auto map = decode_stored_connections(*value);
    if (!map) return prefixed("Failed to parse connections: ", std::move(map).take_error());
    return map;
}

// Writes `map` as "connections"; `changed` is the one entry this operation set (or removed), kept
// as unsaved when the write fails.
Result<void> put_connections(Held& held, const std::map<std::string, StoredConnection>& map, const std::string& changed) {
    kvstore::set(*held.store, CONNECTIONS_MEMBER, encode_stored_connections(map));
    auto saved = save_held(held);
    if (!saved) {
        auto it = map.find(changed);
        // A failed save of "a" keeps its new entry here; a failed delete of "a" finds no entry in
        // the map and keeps nullopt, which marks the removal.
        held.unsaved.entries[changed] = it == map.end() ? std::nullopt : std::optional<StoredConnection>(it->second);
        return prefixed("Failed to save: ", std::move(saved).take_error());
    }
    return {};
}

}  // namespace

Result<std::vector<ConnectionConfig>> load_connections(const AppHandle& app) {
    auto held = hold_store(app);
    if (!held) return std::move(held).take_error();
    auto key = obtain_key(app, *held);
    if (!key) return std::move(key).take_error();
    // Placed after the success test, as it needs a key to refer to; from here on each return wipes
    // it.
    KeyWipe wipe_key{*key};

    auto map = get_connections(*held->store);
    if (!map) return std::move(map).take_error();

    std::vector<ConnectionConfig> out;
    out.reserve(map->size());
    for (const auto& [id, entry] : *map) {
        auto password = open_password(*key, entry.password.base64);
        // One password that won't open fails the whole load. If the third entry fails, the two
        // already opened are wiped first, since the caller never receives them.
        if (!password) {
            for (auto& c : out) credentials::wipe(c.password);
            return std::move(password).take_error();
        }
        out.push_back(ConnectionConfig{entry.id, entry.name, entry.db_type, entry.host, entry.port, entry.database,
                                       entry.user, std::move(*password), entry.ssl_mode});
    }
    // The map yields entries in id order and the sort is stable, so two connections named "dev"
    // with ids "b" and "a" come out as "a", then "b". Byte order puts "Z" before "a".
    std::stable_sort(out.begin(), out.end(), [](const ConnectionConfig& a, const ConnectionConfig& b) { return a.name < b.name; });
    return out;
}

Result<std::string> save_connection_to_store(const AppHandle& app, const ConnectionConfig& config) {
    auto held = hold_store(app);
    if (!held) return std::move(held).take_error();
    auto key = obtain_key(app, *held);
    if (!key) return std::move(key).take_error();
    KeyWipe wipe_key{*key};

    auto sealed = seal_password(*key, config.password);
    if (!sealed) return std::move(sealed).take_error();
    // These values go by position and must follow the member order of StoredConnection.
    StoredConnection entry{config.id,   config.name, config.db_type,     config.host,    config.port,
                           config.database, config.user, SealedPassword{std::move(*sealed)}, config.ssl_mode};

    auto map = get_connections(*held->store);
    if (!map) return std::move(map).take_error();
    (*map)[config.id] = std::move(entry);
    auto put = put_connections(*held, *map, config.id);
    if (!put) return std::move(put).take_error();
    return config.id;
}

Result<void> delete_connection_from_store(const AppHandle& app, const std::string& id) {
    auto held = hold_store(app);
    if (!held) return std::move(held).take_error();
    auto map = get_connections(*held->store);
    if (!map) return std::move(map).take_error();
    // Erasing an unknown id changes nothing, but the map is still handed on for writing, so a
    // failed write is reported even then.
    map->erase(id);
    return put_connections(*held, *map, id);
}

}  // namespace tessiva
