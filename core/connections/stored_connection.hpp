#pragma once
// The saved-connection file as written: "connections.json" holds "connections", an object from id
// to entry, and, in files of older versions, the password key as "encryption_key".
#include <cstdint>
#include <map>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/connections/model.hpp"

namespace tessiva {

inline constexpr const char* CONNECTIONS_FILE_NAME = "connections.json";
inline constexpr const char* CONNECTIONS_MEMBER = "connections";
inline constexpr const char* KEY_MEMBER = "encryption_key";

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
// Reads the "connections" value: an object of entries, keyed by id; the first bad entry's failure.
Result<std::map<std::string, StoredConnection>> decode_stored_connections(const Json& v);
// The "connections" value for `map`.
Json encode_stored_connections(const std::map<std::string, StoredConnection>& map);

}  // namespace tessiva
