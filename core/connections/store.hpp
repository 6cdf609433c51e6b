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
// The file's form is in stored_connection.hpp, the password key rule in password_key.hpp.
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/common/app_handle.hpp"
#include "core/connections/model.hpp"

namespace tessiva {

// Every saved connection with its password opened, sorted by name (byte order, stable).
Result<std::vector<ConnectionConfig>> load_connections(const AppHandle& app);
// Seals the password and inserts or replaces the entry under `config.id`; answers the id.
Result<std::string> save_connection_to_store(const AppHandle& app, const ConnectionConfig& config);
// Removes the entry with that id if there is one (no key needed).
Result<void> delete_connection_from_store(const AppHandle& app, const std::string& id);

}  // namespace tessiva
