#pragma once
// The process's logging facility: spdlog to standard error. TESSIVA_LOG sets the level filter
// (trace, debug, info, warn, error, off; info when unset); TESSIVA_LOG_STYLE=always|never|auto the colour.
#include <string_view>

namespace tessiva {

inline constexpr std::string_view DB_LOG_TARGET = "postgres_client_lib::db";

// Installs the standard-error logger; safe to call more than once.
void init_logging();
// One info record with the database target (subject to the level filter).
void log_db_info(std::string_view message);
// One error record with the database target.
void log_db_error(std::string_view message);

}  // namespace tessiva
