#pragma once
// MySQL/MariaDB cell conversion for values that arrive as text (the text protocol, and prepared
// statements' results bound as strings): each value's bytes are read by its column's type, flags
// and collation. Private to platform/mysql, like the client header it needs.
#include <mysql.h>

#include "base/cell.hpp"

namespace tessiva {

// What conversion needs to know of one result column.
struct MySqlFieldInfo {
    enum_field_types type = MYSQL_TYPE_NULL;
    unsigned int flags = 0;
    unsigned int charsetnr = 0;
    bool utf8 = false;  // a UTF-8 collation (text columns read as text)
    bool json = false;  // a JSON column (MySQL's own type, or MariaDB's "json" format)
};

// The conversion facts of a field of a result's metadata.
MySqlFieldInfo mysql_field_info(const MYSQL_FIELD* f);
// Converts one value (`data` null = SQL NULL). Never fails: an unreadable value gives null.
Cell convert_mysql_value(const MySqlFieldInfo& field, const char* data, unsigned long length);

}  // namespace tessiva
