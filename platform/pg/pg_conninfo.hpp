#pragma once
// libpq's key=value connection string, built from the settings of one open.
#include <string>
#include <string_view>

#include "platform/pg/pg_client.hpp"

namespace tessiva {

// The value quoted for a key=value connection string: unchanged unless it is empty or holds a
// quote, a backslash or Unicode white space; then backslashes doubled, quotes escaped, quoted.
std::string pg_conninfo_value(std::string_view value);
// "host=… port=… dbname=… user=… password=… connect_timeout=10" (holds the password: never log it).
std::string pg_conninfo(const PgConnectSettings& settings);

}  // namespace tessiva
