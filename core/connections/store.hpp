#pragma once
// The saved-connection store: "connections.json" in the data directory (through the key-value
// store) with every password sealed under one 32-byte password key that lives in the system's
// credential store.
//
// Every function here blocks on file and keyring work: call it from a command through
// runtime::offload, e.g. `co_await runtime::offload([&] { return load_connections(app); })`.
// The functions serialise among themselves, across threads and across processes (a file lock
// beside connections.json around each read-change-write of the current file and around key
// creation), so concurrent saves, even of two running instances, never lose one another's change
// and a key is made only once.
// Failures are the error texts the commands hand to the page unchanged; nothing here logs.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/connections/model.hpp"
#include "core/common/app_handle.hpp"

namespace tessiva {

inline constexpr const char* CONNECTIONS_FILE_NAME = "connections.json";

using PasswordKey = std::array<std::uint8_t, 32>;

// A password as the file holds it: Base64 of nonce (12) + ciphertext + tag (16).
struct SealedPassword {
    std::string base64;
};

// One saved connection as written to the file: the settings with the password sealed.
using StoredConnection = ConnectionRecord<std::string, SealedPassword>;

// Reads one entry (object or nine-element array); a missing `db_type` reads as postgres, unknown
// members are ignored; the failure names the fault and the field.
Result<StoredConnection> decode_stored_connection(const Json& v);
// The nine members (written in ascending name order, as every generic value).
Json encode_stored_connection(const StoredConnection& c);

// The password key: moved from the file's "encryption_key" into the credential store when the file
// holds one, else read from the credential store, else created there (the file is not written).
Result<PasswordKey> get_or_create_encryption_key(const AppHandle& app);
// Every saved connection with its password opened, sorted by name (byte order, stable).
Result<std::vector<ConnectionConfig>> load_connections(const AppHandle& app);
// Seals the password and inserts or replaces the entry under `config.id`; answers the id.
Result<std::string> save_connection_to_store(const AppHandle& app, const ConnectionConfig& config);
// Removes the entry with that id if there is one (no key needed).
Result<void> delete_connection_from_store(const AppHandle& app, const std::string& id);

}  // namespace tessiva
