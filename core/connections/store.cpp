#include "core/connections/store.hpp"

namespace tessiva {

Result<StoredConnection> decode_stored_connection(const Json&) { return fail("not built yet"); }
Json encode_stored_connection(const StoredConnection&) { return Json::object(); }
Result<PasswordKey> get_or_create_encryption_key(const AppHandle&) { return fail("not built yet"); }
Result<std::vector<ConnectionConfig>> load_connections(const AppHandle&) { return fail("not built yet"); }
Result<std::string> save_connection_to_store(const AppHandle&, const ConnectionConfig&) { return fail("not built yet"); }
Result<void> delete_connection_from_store(const AppHandle&, const std::string&) { return fail("not built yet"); }

}  // namespace tessiva
