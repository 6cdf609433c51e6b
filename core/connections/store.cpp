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

// ---- reading a StoredConnection: same rules and failure wording as the payload reader ----

Error wrong_type(const Json& v, const std::string& expected) {
    return fail("invalid type: " + describe_json_value(v) + ", expected " + expected);
}

Result<std::string> read_text(const Json& v) {
    if (!v.is_string()) return wrong_type(v, "a string");
    return v.get<std::string>();
}

Result<std::uint16_t> read_port(const Json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 65535) return fail("invalid value: integer `" + v.dump() + "`, expected an integer from 0 to 65535");
        return static_cast<std::uint16_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0) return fail("invalid value: integer `" + v.dump() + "`, expected an integer from 0 to 65535");
        return static_cast<std::uint16_t>(n);
    }
    return wrong_type(v, "an integer from 0 to 65535");
}

constexpr const char* FIELDS[] = {"id",       "name", "db_type",           "host",    "port",
                                  "database", "user", "encrypted_password", "ssl_mode"};
constexpr int FIELD_COUNT = 9;

Result<void> read_field_value(StoredConnection& c, int index, const Json& v);

// Decodes field `index` of the declared order into `c`; the failure names the field.
Result<void> read_field(StoredConnection& c, int index, const Json& v) {
    auto r = read_field_value(c, index, v);
    if (!r) return prefixed("field `" + std::string(FIELDS[index]) + "`: ", std::move(r).take_error());
    return r;
}

Result<void> read_field_value(StoredConnection& c, int index, const Json& v) {
    auto text_into = [&](std::string& out) -> Result<void> {
        auto t = read_text(v);
        if (!t) return std::move(t).take_error();
        out = std::move(*t);
        return {};
    };
    switch (index) {
        case 0: return text_into(c.id);
        case 1: return text_into(c.name);
        case 2: {
            auto t = decode_db_type(v);
            if (!t) return std::move(t).take_error();
            c.db_type = *t;
            return {};
        }
        case 3: return text_into(c.host);
        case 4: {
            auto p = read_port(v);
            if (!p) return std::move(p).take_error();
            c.port = *p;
            return {};
        }
        case 5: return text_into(c.database);
        case 6: return text_into(c.user);
        case 7: return text_into(c.encrypted_password);
        case 8: {
            auto m = decode_ssl_mode(v);
            if (!m) return std::move(m).take_error();
            c.ssl_mode = *m;
            return {};
        }
    }
    return {};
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
    StoredConnection c;
    if (v.is_object()) {
        bool seen[FIELD_COUNT] = {};
        for (auto it = v.begin(); it != v.end(); ++it) {  // ascending member names
            const auto* f = std::find_if(std::begin(FIELDS), std::end(FIELDS), [&](const char* n) { return it.key() == n; });
            if (f == std::end(FIELDS)) continue;
            int index = static_cast<int>(f - std::begin(FIELDS));
            auto r = read_field(c, index, it.value());
            if (!r) return std::move(r).take_error();
            seen[index] = true;
        }
        for (int index : {0, 1, 3, 4, 5, 6, 7, 8}) {  // db_type may be absent
            if (!seen[index]) return fail(std::string("missing field `") + FIELDS[index] + "`");
        }
        return c;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        if (n < FIELD_COUNT) return fail("invalid length " + std::to_string(n) + ", expected an array of 9 elements");
        for (int index = 0; index < FIELD_COUNT; ++index) {
            auto r = read_field(c, index, v[static_cast<std::size_t>(index)]);
            if (!r) return std::move(r).take_error();
        }
        if (n > FIELD_COUNT) return fail("invalid length " + std::to_string(n) + ", expected an array of 9 elements");
        return c;
    }
    return wrong_type(v, "a saved connection object or an array of 9 elements");
}

Json encode_stored_connection(const StoredConnection& c) {
    return Json{{"id", c.id},
                {"name", c.name},
                {"db_type", std::string(db_type_word(c.db_type))},
                {"host", c.host},
                {"port", c.port},
                {"database", c.database},
                {"user", c.user},
                {"encrypted_password", c.encrypted_password},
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
        auto password = open_password(*key, entry.encrypted_password);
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
                           config.database, config.user, std::move(*sealed), config.ssl_mode};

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
