// A password key that has gone missing from the keyring must never be replaced while saved
// connections still hold passwords sealed with it: they would all be lost for good.
#include <gtest/gtest.h>

#include "core/connections/store.hpp"
#include "tests/integration/store_test_support.hpp"

namespace tessiva {
namespace {

using test::DataDir;
using test::read_bytes;

ConnectionConfig saved_config(std::string id, std::string password) {
    return ConnectionConfig{std::move(id), "Prod", DbType::postgres, "db.example", 5432, "app", "alice", std::move(password),
                            SslMode::require};
}

TEST(StoreKeyRule, AMissingKeyIsNotReplacedWhileSealedPasswordsExist) {
    TESSIVA_REQUIRE_KEYRING();
    DataDir d("keyrule");
    ASSERT_TRUE(save_connection_to_store(d.app, saved_config("a", "s3cret")).ok());
    auto key = credentials::read_key_text(d.dir);
    ASSERT_TRUE(key.ok() && key->has_value());
    const std::string file_before = read_bytes(d.file());

    // The keyring lost the entry (reset, another keyring, a dismissed unlock).
    ASSERT_TRUE(credentials::delete_key(d.dir).ok());
    for (int round = 0; round < 2; ++round) {
        auto listed = load_connections(d.app);
        ASSERT_FALSE(listed.ok());
        EXPECT_NE(listed.error().find("missing from the system credential store"), std::string::npos) << listed.error();
        EXPECT_NE(listed.error().find("Secret Service keyring"), std::string::npos) << listed.error();
        auto saved = save_connection_to_store(d.app, saved_config("b", "other"));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), listed.error());
        EXPECT_EQ(read_bytes(d.file()), file_before);
        auto now = credentials::read_key_text(d.dir);
        ASSERT_TRUE(now.ok()) << now.error();
        EXPECT_FALSE(now->has_value());  // no key was made in its place
    }

    // Once the keyring holds the key again every password opens.
    ASSERT_TRUE(credentials::write_key_text(d.dir, **key).ok());
    auto listed = load_connections(d.app);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].password, "s3cret");

    // With no sealed password left a new key may be made.
    ASSERT_TRUE(credentials::delete_key(d.dir).ok());
    ASSERT_TRUE(delete_connection_from_store(d.app, "a").ok());
    auto fresh = load_connections(d.app);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_TRUE(fresh->empty());
    auto made = credentials::read_key_text(d.dir);
    ASSERT_TRUE(made.ok() && made->has_value());
    EXPECT_NE(**made, **key);
}

}  // namespace
}  // namespace tessiva
