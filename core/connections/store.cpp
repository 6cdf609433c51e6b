#include "core/connections/store.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "base/base64.hpp"
#include "core/connections/sealing.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/kvstore/kvstore.hpp"

namespace tessiva {

namespace {

constexpr const char* KEY_MEMBER = "encryption_key";
constexpr const char* CONNECTIONS_MEMBER = "connections";
constexpr const char* KEY_MISSING_TEXT =
    "The password key is missing from the system credential store (the default Secret Service keyring, such as "
    "GNOME Keyring's \"Login\" or KWallet), but saved connections hold passwords sealed with it. Unlock that "
    "keyring, or restore the entry \"app.tessiva.desktop.PasswordKey\"; no new key was made, so those passwords "
    "are not lost.";

// Clears a key copy when it goes out of scope.
struct KeyWipe {
    PasswordKey& key;
    ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

Error wrong_type(const Json& v, const std::string& expected) {
    return fail("invalid type: " + describe_json_value(v) + ", expected " + expected);
}

// "connections" as a map from id to entry, read in ascending key order.
Result<std::map<std::string, StoredConnection>> read_connections_map(const Json& v) {
    if (!v.is_object()) return wrong_type(v, "an object of saved connections");
    std::map<std::string, StoredConnection> out;
    for (auto it = v.begin(); it != v.end(); ++it) {  // sorted by key
        auto entry = decode_stored_connection(it.value());
        if (!entry) return std::move(entry).take_error();
        out.emplace(it.key(), std::move(*entry));
    }
    return out;
}

Json encode_connections_map(const std::map<std::string, StoredConnection>& map) {
    Json out = Json::object();
    for (const auto& [id, entry] : map) out[id] = encode_stored_connection(entry);
    return out;
}

Result<std::shared_ptr<kvstore::Store>> open_connections_store(const AppHandle& app) {
    auto store = kvstore::open_store(app.data_dir / CONNECTIONS_FILE_NAME);
    if (!store) return prefixed("Store error: ", std::move(store).take_error());
    return store;
}

// Changes of this process that a failed file write kept from the file: later operations of the
// process still see them, and the next successful write takes them along. Kept per entry, so
// that laying them over what another process wrote since drops nothing of that.
struct Unsaved {
    std::map<std::string, std::optional<StoredConnection>> entries;  // nothing: removed
    bool key_moved = false;  // "encryption_key" went to the credential store
};

std::mutex unsaved_lock;  // guards the map itself; an entry is used under its store's lock
Unsaved& unsaved_of(const kvstore::Store& store) {
    static std::map<std::filesystem::path, Unsaved> all;
    std::lock_guard lk(unsaved_lock);
    return all[store.path];
}

// The store open, held against every other thread and process, with the file's current content
// and this process's unsaved changes over it.
struct Held {
    std::shared_ptr<kvstore::Store> store;
    kvstore::StoreLock lock;
    Unsaved& unsaved;
};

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

// Writes the open content; on success nothing is left unsaved.
Result<void> save_held(Held& held) {
    auto saved = kvstore::save(*held.store);
    if (saved) held.unsaved = Unsaved{};
    return saved;
}

// The map under "connections" (empty when absent); the failure carries its prefix.
Result<std::map<std::string, StoredConnection>> get_connections(kvstore::Store& store) {
    auto value = kvstore::get(store, CONNECTIONS_MEMBER);
    if (!value) return std::map<std::string, StoredConnection>{};
    auto map = read_connections_map(*value);
    if (!map) return prefixed("Failed to parse connections: ", std::move(map).take_error());
    return map;
}

// Writes `map` as "connections"; `changed` is the one entry this operation set (or removed), kept
// as unsaved when the write fails.
Result<void> put_connections(Held& held, const std::map<std::string, StoredConnection>& map, const std::string& changed) {
    kvstore::set(*held.store, CONNECTIONS_MEMBER, encode_connections_map(map));
    auto saved = save_held(held);
    if (!saved) {
        auto it = map.find(changed);
        held.unsaved.entries[changed] = it == map.end() ? std::nullopt : std::optional<StoredConnection>(it->second);
        return prefixed("Failed to save: ", std::move(saved).take_error());
    }
    return {};
}

// The key text as a key, or nothing when it is not valid Base64 of 32 bytes.
std::optional<PasswordKey> key_from_text(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes) return std::nullopt;
    std::optional<PasswordKey> key;
    if (bytes->size() == PasswordKey{}.size()) {
        key.emplace();
        std::memcpy(key->data(), bytes->data(), key->size());
    }
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return key;
}

// Obtains the key; the caller holds the store, so a key is made only when no other process has
// made one (it would be in the credential store by now).
Result<PasswordKey> obtain_key(const AppHandle& app, Held& held) {
    kvstore::Store& store = *held.store;
    if (auto in_file = kvstore::get(store, KEY_MEMBER)) {
        if (!in_file->is_string()) {
            return fail("Invalid stored encryption key: \"encryption_key\" in connections.json is not a text; it was left unchanged");
        }
        std::string text = in_file->get<std::string>();
        in_file.reset();
        auto bytes = base64_decode(text);
        credentials::wipe(text);
        if (!bytes) return prefixed("Failed to decode key: ", std::move(bytes).take_error());
        if (bytes->size() != PasswordKey{}.size()) {
            std::size_t n = bytes->size();
            OPENSSL_cleanse(bytes->data(), bytes->size());
            return fail("Invalid stored encryption key: \"encryption_key\" in connections.json holds " + std::to_string(n) +
                        " bytes instead of 32; it was left unchanged");
        }
        PasswordKey key{};
        std::memcpy(key.data(), bytes->data(), key.size());
        OPENSSL_cleanse(bytes->data(), bytes->size());
        std::string key_text = base64_encode(key.data(), key.size());
        auto written = credentials::write_key_text(app.data_dir, key_text);
        credentials::wipe(key_text);
        if (!written) {
            OPENSSL_cleanse(key.data(), key.size());
            return std::move(written).take_error();
        }
        kvstore::remove(store, KEY_MEMBER);
        auto saved = save_held(held);
        if (!saved) {
            held.unsaved.key_moved = true;
            OPENSSL_cleanse(key.data(), key.size());
            return prefixed("Failed to save store: ", std::move(saved).take_error());
        }
        return key;
    }

    auto stored = credentials::read_key_text(app.data_dir);
    if (!stored) return std::move(stored).take_error();
    if (*stored) {
        auto key = key_from_text(**stored);
        credentials::wipe(**stored);
        if (!key) {
            return fail("Invalid stored encryption key: the entry in the system credential store (Secret Service) is not a "
                        "32-byte key; it was left unchanged");
        }
        return *key;
    }

    // A new key would make every password sealed so far unreadable for good, and the old key may
    // only be out of reach for now (another keyring, a locked or reset one): mint one only while
    // no saved connection holds a sealed password.
    if (auto saved = kvstore::get(store, CONNECTIONS_MEMBER); saved && saved->is_structured() && !saved->empty())
        return fail(KEY_MISSING_TEXT);

    PasswordKey key{};
    if (!random_bytes(key.data(), key.size())) return fail("Failed to generate encryption key");
    std::string key_text = base64_encode(key.data(), key.size());
    auto written = credentials::write_key_text(app.data_dir, key_text);
    credentials::wipe(key_text);
    if (!written) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::move(written).take_error();
    }
    return key;
}

}  // namespace

Result<StoredConnection> decode_stored_connection(const Json& v) {
    auto fields = decode_connection_fields(v, STORED_FORM);
    if (!fields) return std::move(fields).take_error();
    ConnectionPayload& f = *fields;
    return StoredConnection{std::move(*f.id), std::move(f.name), f.db_type,          std::move(f.host),
                            f.port,           std::move(f.database), std::move(f.user), SealedPassword{std::move(f.password)},
                            f.ssl_mode};
}

Json encode_stored_connection(const StoredConnection& c) {
    return Json{{"id", c.id},
                {"name", c.name},
                {"db_type", std::string(db_type_word(c.db_type))},
                {"host", c.host},
                {"port", c.port},
                {"database", c.database},
                {"user", c.user},
                {std::string(STORED_FORM.secret_field), c.password.base64},
                {"ssl_mode", std::string(ssl_mode_word(c.ssl_mode))}};
}

Result<PasswordKey> get_or_create_encryption_key(const AppHandle& app) {
    auto held = hold_store(app);
    if (!held) return std::move(held).take_error();
    return obtain_key(app, *held);
}

Result<std::vector<ConnectionConfig>> load_connections(const AppHandle& app) {
    auto held = hold_store(app);
    if (!held) return std::move(held).take_error();
    auto key = obtain_key(app, *held);
    if (!key) return std::move(key).take_error();
    KeyWipe wipe_key{*key};

    auto map = get_connections(*held->store);
    if (!map) return std::move(map).take_error();

    std::vector<ConnectionConfig> out;
    out.reserve(map->size());
    for (const auto& [id, entry] : *map) {
        auto password = open_password(*key, entry.password.base64);
        if (!password) {
            for (auto& c : out) credentials::wipe(c.password);
            return std::move(password).take_error();
        }
        out.push_back(ConnectionConfig{entry.id, entry.name, entry.db_type, entry.host, entry.port, entry.database,
                                       entry.user, std::move(*password), entry.ssl_mode});
    }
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
    map->erase(id);
    return put_connections(*held, *map, id);
}

}  // namespace tessiva
