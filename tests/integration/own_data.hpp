#pragma once
// The databases each integration test owns (see own_data.cpp): while a test runs, TESSIVA_PG_DB
// and TESSIVA_MY_DB name a database created for it alone on every server.
#include <string>

namespace tessiva::test {

// The name of a test's own databases: "t_", the test's name cleaned to [a-z0-9_] and cut short, a
// hash of the full name and the process id (so two builds running the same test do not meet);
// at most 63 bytes, within both servers' limits.
std::string own_data_name(const std::string& test_name, long pid);

}  // namespace tessiva::test
