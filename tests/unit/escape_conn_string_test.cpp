#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <map>
#include <string>
#include <vector>

#include "platform/pg/pg_conninfo.hpp"

namespace tessiva {
namespace {

// Every value goes through libpq's own reader of connection strings: each keyword reads back
// exactly the value it was given, and no value adds or changes another keyword.
const std::vector<std::string> kValues = {
    "", "db-1", "my db", "a\\b", "it's", "\\'", "a\tb", "a\nb", "a\rb", "a\vb", "a\fb",
    "a\xC2\xA0" "b",      // U+00A0
    "a\xE3\x80\x80" "b",  // U+3000
    "a\xC2\x85" "b",      // U+0085
    "a\xE1\x9A\x80" "b",  // U+1680
    "a\xE2\x80\x8A" "b",  // U+200A
    "a\xE2\x80\xA8" "b",  // U+2028
    "a\xE2\x80\xAF" "b",  // U+202F
    "a\xE2\x81\x9F" "b",  // U+205F
    "a\x01" "b", "a\xE2\x80\x8B" "b", "p@ss=w0rd", "caf\xC3\xA9", "   ",
    // A lead byte without its continuation bytes must not hide the white space or quote after it.
    "a\xE0 host=evil", "a\xC3'b", "a\xF0\\xy", "x' host='evil", "x host=evil",
};

std::map<std::string, std::string> read_back(const std::string& conninfo) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
    std::map<std::string, std::string> out;
    if (!opts) {
        out["(error)"] = err ? err : "?";
        PQfreemem(err);
        return out;
    }
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (o->val) out[o->keyword] = o->val;
    PQconninfoFree(opts);
    return out;
}

class LibpqReadsBack : public ::testing::TestWithParam<std::string> {};

TEST_P(LibpqReadsBack, EveryKeywordItsOwnValue) {
    const std::string& v = GetParam();
    PgConnectSettings c;
    c.host = "localhost";
    c.port = 5432;
    c.database = v;
    c.user = v.empty() ? "u" : v;
    c.password = v;
    const std::map<std::string, std::string> expected = {
        {"host", "localhost"}, {"port", "5432"}, {"dbname", v}, {"user", c.user}, {"password", v}, {"connect_timeout", "10"}};
    EXPECT_EQ(read_back(pg_conninfo(c)), expected);
}

INSTANTIATE_TEST_SUITE_P(Values, LibpqReadsBack, ::testing::ValuesIn(kValues));

TEST(PgConnString, LayoutAndEscaping) {
    PgConnectSettings c;
    c.host = "localhost";
    c.port = 5432;
    c.database = "my db";
    c.user = "u";
    c.password = "it's";
    EXPECT_EQ(pg_conninfo(c),
              "host=localhost port=5432 dbname='my db' user=u password='it\\'s' connect_timeout=10");
    c.host = "";
    c.password = "";
    EXPECT_EQ(pg_conninfo(c), "host='' port=5432 dbname='my db' user=u password='' connect_timeout=10");
}

}  // namespace
}  // namespace tessiva
