/*
 * Checks how a connection payload in JSON becomes typed fields, and how connection data is written
 * back out. The tests start from one valid object and change or drop a single member, so the
 * outcome can be traced to that change. Failures are matched by fragments of the message,
 * successes by the decoded values. The later tests cover the enum words, the encoded form with no
 * password, and the building of a config from a decoded payload.
 */
#include <gtest/gtest.h>

#include "core/connections/model.hpp"

namespace tessiva {
namespace {

// A valid payload with all nine members. The helpers below parse it anew per call, so cases do not
// affect each other.
const char* FULL = R"({"id":"a1","name":"Local","db_type":"postgres","host":"localhost","port":5432,
  "database":"db","user":"u","password":"p","ssl_mode":"disable"})";

// Replaces the member, or adds it if the key is new, as with is_connected in the accepted forms.
Json full_with(const std::string& key, const Json& value) {
    Json j = Json::parse(FULL);
    j[key] = value;
    return j;
}

Json full_without(const std::string& key) {
    Json j = Json::parse(FULL);
    j.erase(key);
    return j;
}

// The fragments name the field and the offending value or expected form, which leaves the rest of
// the message free to change.
struct FailCase {
    std::string label;
    Json input;
    std::vector<std::string> must_mention;  // fragments the failure text must hold
};

class PayloadFailure : public ::testing::TestWithParam<FailCase> {};

// The ASSERT comes first because error() is read in the loop that follows.
TEST_P(PayloadFailure, NamesFaultAndField) {
    const auto& c = GetParam();
    auto r = decode_connection_payload(c.input);
    ASSERT_FALSE(r.ok()) << c.label;
    for (const auto& frag : c.must_mention) EXPECT_NE(r.error().find(frag), std::string::npos) << c.label << ": " << r.error();
}

// Rows with two problems fix which one is reported. Wrong values are met in key order: with host
// and database both wrong, database is named, although host comes first in the array form. Missing
// members are reported in field order, so an empty object names name; id is optional and is not
// reported. In the array form elements are read before the length is judged: ten elements with
// port 70000 fail on the port, not on the length.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadFailure,
    ::testing::Values(
        FailCase{"port above range", full_with("port", 65536), {"`port`", "65536", "0 to 65535"}},
        FailCase{"port below range", full_with("port", -1), {"`port`", "-1", "0 to 65535"}},
        FailCase{"port with fraction", full_with("port", 5432.5), {"`port`", "invalid type"}},
        FailCase{"port with exponent", Json::parse(R"({"name":"n","db_type":"mysql","host":"h","port":1e3,"database":"d","user":"u","password":"p","ssl_mode":"disable"})"), {"`port`", "invalid type"}},
        FailCase{"port as text", full_with("port", "5432"), {"`port`", "invalid type", "string"}},
        FailCase{"engine word with capital", full_with("db_type", "Postgres"), {"`db_type`", "Postgres", "`postgres`", "`mysql`", "`sqlite`"}},
        FailCase{"engine object with value", full_with("db_type", Json{{"sqlite", 1}}), {"`db_type`", "invalid type", "null"}},
        FailCase{"engine empty object", full_with("db_type", Json::object()), {"`db_type`"}},
        FailCase{"engine object two members", full_with("db_type", Json{{"sqlite", nullptr}, {"mysql", nullptr}}), {"`db_type`"}},
        FailCase{"engine object unknown word", full_with("db_type", Json{{"oracle", nullptr}}), {"`db_type`", "oracle", "`sqlite`"}},
        FailCase{"engine as number", full_with("db_type", 0), {"`db_type`", "invalid type"}},
        FailCase{"tls word", full_with("ssl_mode", "prefer"), {"`ssl_mode`", "prefer", "`disable`", "`require`"}},
        FailCase{"tls word case", full_with("ssl_mode", "Require"), {"`ssl_mode`", "Require"}},
        FailCase{"name not text", full_with("name", 5), {"`name`", "expected a string"}},
        FailCase{"host null", full_with("host", nullptr), {"`host`", "expected a string"}},
        FailCase{"password not text", full_with("password", true), {"`password`", "expected a string"}},
        FailCase{"id not text", full_with("id", 3), {"`id`", "invalid type"}},
        FailCase{"empty object", Json::object(), {"missing field `name`"}},
        FailCase{"only name", Json{{"name", "x"}}, {"missing field `db_type`"}},
        FailCase{"missing port", full_without("port"), {"missing field `port`"}},
        FailCase{"missing ssl_mode", full_without("ssl_mode"), {"missing field `ssl_mode`"}},
        FailCase{"missing user before password", [] { auto j = full_without("user"); j.erase("password"); return j; }(), {"missing field `user`"}},
        FailCase{"db_type sorts before port", [] { auto j = full_with("port", "x"); j["db_type"] = "Postgres"; return j; }(), {"`db_type`"}},
        FailCase{"database sorts before host", [] { auto j = full_with("host", 1); j["database"] = 1; return j; }(), {"`database`"}},
        FailCase{"array of eight", Json::parse(R"([null,"n","postgres","h",1,"d","u","p"])"), {"invalid length 8", "9"}},
        FailCase{"array of ten", Json::parse(R"([null,"n","postgres","h",1,"d","u","p","disable",1])"), {"invalid length 10"}},
        FailCase{"array of ten, bad element first", Json::parse(R"([null,"n","postgres","h",70000,"d","u","p","disable",1])"), {"`port`"}},
        FailCase{"array bad id", Json::parse(R"([1,"n","postgres","h",1,"d","u","p","disable"])"), {"`id`"}},
        FailCase{"not an object", Json(42), {"invalid type"}},
        FailCase{"a string", Json("x"), {"invalid type"}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so other characters become
        // underscores: "port above range" turns into port_above_range. Labels must stay distinct
        // after this change, because GoogleTest refuses duplicate names.
        std::string s;
        // The cast matters: isalnum is undefined for a negative char value.
        for (char ch : info.param.label) s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return s;
    });

TEST(ConnectionPayloadDecode, FullObject) {
    auto r = decode_connection_payload(Json::parse(FULL));
    ASSERT_TRUE(r.ok()) << r.error();
    // The id is optional, so it is compared with an optional that holds a1.
    EXPECT_EQ(r->id, std::optional<std::string>("a1"));
    EXPECT_EQ(r->name, "Local");
    EXPECT_EQ(r->db_type, DbType::postgres);
    EXPECT_EQ(r->host, "localhost");
    EXPECT_EQ(r->port, 5432);
    EXPECT_EQ(r->database, "db");
    EXPECT_EQ(r->user, "u");
    EXPECT_EQ(r->password, "p");
    EXPECT_EQ(r->ssl_mode, SslMode::disable);
}

// Lists the looser spellings that must still decode. An enum may be a word or an object with that
// word as its one key and null as its value, and the whole payload may be an array of nine values
// in field order.
TEST(ConnectionPayloadDecode, AcceptedForms) {
    struct Case {
        std::string label;
        Json input;
        // Keeps three inputs apart: a missing id and a null id both give nullopt, while an empty
        // text stays a present, empty id.
        std::optional<std::string> id;
        DbType db_type;
        std::uint16_t port;
        SslMode ssl;
    };
    // Ports 0 and 65535 are the two ends of the accepted range. The last row shows that empty
    // host, user and password texts are accepted, with the file path in the database field.
    std::vector<Case> cases = {
        {"extra members ignored", full_with("is_connected", true), "a1", DbType::postgres, 5432, SslMode::disable},
        {"no id", full_without("id"), std::nullopt, DbType::postgres, 5432, SslMode::disable},
        {"null id", full_with("id", nullptr), std::nullopt, DbType::postgres, 5432, SslMode::disable},
        {"empty id", full_with("id", ""), std::string(""), DbType::postgres, 5432, SslMode::disable},
        {"port zero", full_with("port", 0), "a1", DbType::postgres, 0, SslMode::disable},
        {"port max", full_with("port", 65535), "a1", DbType::postgres, 65535, SslMode::disable},
        {"engine object form", full_with("db_type", Json{{"sqlite", nullptr}}), "a1", DbType::sqlite, 5432, SslMode::disable},
        {"mysql word", full_with("db_type", "mysql"), "a1", DbType::mysql, 5432, SslMode::disable},
        {"tls object form", full_with("ssl_mode", Json{{"require", nullptr}}), "a1", DbType::postgres, 5432, SslMode::require},
        {"array with null id", Json::parse(R"([null,"n","mysql","h",3306,"d","u","p","require"])"), std::nullopt, DbType::mysql, 3306, SslMode::require},
        {"array with id", Json::parse(R"(["x","n","sqlite","",0,"/tmp/a.db","","","disable"])"), "x", DbType::sqlite, 0, SslMode::disable},
    };
    for (const auto& c : cases) {
        auto r = decode_connection_payload(c.input);
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
        EXPECT_EQ(r->id, c.id) << c.label;
        EXPECT_EQ(r->db_type, c.db_type) << c.label;
        EXPECT_EQ(r->port, c.port) << c.label;
        EXPECT_EQ(r->ssl_mode, c.ssl) << c.label;
    }
}

// The decoder checks types, not content: surrounding spaces survive and an empty database name is
// accepted. Code that needs trimmed or non-empty text has to see to that after decoding.
TEST(ConnectionPayloadDecode, TextsKeptUntrimmed) {
    auto r = decode_connection_payload(full_with("host", "  h  "));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->host, "  h  ");
    auto empty = decode_connection_payload(full_with("database", ""));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->database, "");
}

// The word is the lower-case form used in JSON; the display name is for showing and cannot be
// decoded, which the final check proves with MySQL.
TEST(ConnectionEnums, WordsAndNames) {
    EXPECT_EQ(db_type_word(DbType::postgres), "postgres");
    EXPECT_EQ(db_type_word(DbType::mysql), "mysql");
    EXPECT_EQ(db_type_word(DbType::sqlite), "sqlite");
    EXPECT_EQ(db_type_display(DbType::postgres), "PostgreSQL");
    EXPECT_EQ(db_type_display(DbType::mysql), "MySQL");
    EXPECT_EQ(db_type_display(DbType::sqlite), "SQLite");
    EXPECT_EQ(ssl_mode_word(SslMode::disable), "disable");
    EXPECT_EQ(ssl_mode_word(SslMode::require), "require");
    EXPECT_EQ(*decode_ssl_mode(Json("require")), SslMode::require);
    EXPECT_EQ(*decode_db_type(Json{{"mysql", nullptr}}), DbType::mysql);
    EXPECT_FALSE(decode_db_type(Json("MySQL")).ok());
}

TEST(ConnectionInfoEncode, NineMembersInOrderNoPassword) {
    // The values are given by position, so reordering the struct's fields would change what this
    // line means.
    ConnectionInfo info{"id1", "Name", DbType::mysql, "h", 3306, "d", "u", SslMode::require, true};
    std::string text = to_json_text(encode_connection_info(info));
    // Comparing the whole text pins the member order as well as the values, so adding, renaming or
    // moving a member fails here.
    EXPECT_EQ(text,
              R"({"id":"id1","name":"Name","db_type":"mysql","host":"h","port":3306,"database":"d","user":"u","ssl_mode":"require","is_connected":true})");
    EXPECT_EQ(text.find("password"), std::string::npos);
}

// The second and third arguments take the place of the payload's own id and password: the payload
// says a1 and p, yet the config must hold an empty id and other. The remaining fields checked here
// come from the payload.
TEST(ConnectionConfigFromPayload, CopiesFieldsWithCallerIdAndPassword) {
    auto p = decode_connection_payload(Json::parse(FULL));
    ASSERT_TRUE(p.ok());
    ConnectionConfig c = config_from_payload(*p, "", "other");
    EXPECT_EQ(c.id, "");
    EXPECT_EQ(c.password, "other");
    EXPECT_EQ(c.host, "localhost");
    EXPECT_EQ(c.port, 5432);
    EXPECT_EQ(c.db_type, DbType::postgres);
}

}  // namespace
}  // namespace tessiva
