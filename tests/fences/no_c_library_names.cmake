# Fails when a file under DIR names a symbol or header of a client or crypto C library (libpq,
# Connector/C, SQLite, OpenSSL). OpenSSL's and SQLite's headers sit in the compiler's default
# include path, so an include fence cannot refuse them; this reads the sources instead.
file(GLOB_RECURSE _files ${DIR}/*.cpp ${DIR}/*.hpp)
set(_pattern "#include[ \t]*<(openssl/|libpq|mysql|mariadb|sqlite3)|EVP_[A-Za-z]|OPENSSL_[a-z]|RAND_bytes|PQ[a-z]+\\(|PGconn|PGresult|MYSQL_(RES|ROW|BIND|STMT|FIELD|TIME)|MYSQL[ *&>]|mysql_(stmt|real|store|fetch|free|errno|error|init|close)_?|sqlite3_[a-z]|sqlite3[ *&>]")
set(_found "")
foreach(_f ${_files})
  file(STRINGS ${_f} _lines REGEX "${_pattern}")
  foreach(_l ${_lines})
    file(RELATIVE_PATH _rel ${DIR} ${_f})
    string(APPEND _found "  ${_rel}: ${_l}\n")
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "C library names in ${DIR}:\n${_found}")
endif()
