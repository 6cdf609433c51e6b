// The saved-connection commands while the keyring that holds the password key is locked, and
// again once it is unlocked. The key sits in a collection of this test's own (see
// tests/keyring/test_collection.hpp), so locking it leaves every other test's keyring alone;
// the store finds the key by its attributes in whichever collection holds it, as it does for a
// user's keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/base64.hpp"
#include "core/common/app_state.hpp"
#include "core/connections/store.hpp"
#include "core/shell/commands.hpp"
#include "tests/integration/store_test_support.hpp"
#include "tests/keyring/test_collection.hpp"

namespace tessiva {
namespace {

using test::DataDir;
using test::KeyringBus;
using test::run_sync;

constexpr const char* LOCKED_PREFIX = "The keyring is locked: ";
constexpr const char* MASTER = "own-collection-pw";

// A data directory whose key lives in a collection that only this test uses; the collection
// goes (unlocked first) when the test ends.
struct OwnKeyring {
    DataDir d;
    AppState state;
    KeyringBus bus;
    std::string collection;

    explicit OwnKeyring(const std::string& tag) : d(tag) {
        collection = bus.create_collection("tessiva test " + tag + " " + std::to_string(::getpid()), MASTER);
        std::string key(32, '\0');
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 7 + ::getpid());
        bus.store_item(collection, "test key", test::password_key_attributes(d.dir.string()),
                       base64_encode(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    }
    ~OwnKeyring() {
        try {
            if (bus.locked(collection)) bus.unlock(collection, MASTER);
            bus.delete_collection(collection);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "removing the test collection: " << e.what();
        }
    }
    CommandContext ctx() { return CommandContext{state, d.app}; }
    Answer save(ConnectionPayload p) { return run_sync(cmd_save_connection(ctx(), SaveConnectionArgs{std::move(p)})); }
    Answer list() { return run_sync(cmd_list_connections(ctx(), NoArgs{})); }
    std::size_t key_items() { return bus.count_items(test::password_key_attributes(d.dir.string())); }
};

ConnectionPayload pg(std::optional<std::string> id, std::string name, std::string password) {
    return ConnectionPayload{std::move(id), std::move(name), DbType::postgres, "localhost", 5432, "app", "alice",
                             std::move(password), SslMode::disable};
}

std::vector<std::string> listed_names(const Answer& a) {
    std::vector<std::string> out;
    for (const auto& c : Json::parse(a.value())) out.push_back(c["name"].get<std::string>());
    return out;
}

TEST(LockedKeyring, CommandsAnswerTheLockedTextLeaveTheFileAndWorkAgainOnceUnlocked) {
    TESSIVA_REQUIRE_KEYRING();
    OwnKeyring k("locked-commands");
    auto first = k.save(pg(std::nullopt, "Alpha", "pw-a"));
    ASSERT_TRUE(first.ok()) << first.error();
    std::string alpha_id = Json::parse(first.value()).get<std::string>();
    auto second = k.save(pg(std::nullopt, "Beta", "pw-b"));
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_EQ(listed_names(k.list()), (std::vector<std::string>{"Alpha", "Beta"}));
    const std::string before = test::read_bytes(k.d.file());

    k.bus.lock(k.collection);
    ASSERT_TRUE(k.bus.locked(k.collection));

    struct Case {
        std::string name;
        std::function<Answer()> run;
    };
    const std::vector<Case> cases = {
        {"list", [&] { return k.list(); }},
        {"save a new connection", [&] { return k.save(pg(std::nullopt, "Gamma", "pw-g")); }},
        {"save an edit keeping the password", [&] { return k.save(pg(alpha_id, "Alpha 2", "")); }},
        {"save an edit with a new password", [&] { return k.save(pg(alpha_id, "Alpha 3", "pw-new")); }},
    };
    for (const auto& c : cases) {
        auto r = c.run();
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().rfind(LOCKED_PREFIX, 0), 0u) << c.name << ": " << r.error();
        EXPECT_EQ(r.error().find("missing"), std::string::npos) << c.name << ": " << r.error();
        EXPECT_EQ(test::read_bytes(k.d.file()), before) << c.name;
        // No second key was made over the locked one.
        EXPECT_EQ(k.key_items(), 1u) << c.name;
    }
    EXPECT_TRUE(k.bus.locked(k.collection));

    k.bus.unlock(k.collection, MASTER);
    auto again = k.list();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(listed_names(again), (std::vector<std::string>{"Alpha", "Beta"}));
    auto loaded = load_connections(k.d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ((*loaded)[0].password, "pw-a");
    EXPECT_EQ((*loaded)[1].password, "pw-b");
    EXPECT_EQ(test::read_bytes(k.d.file()), before);
}

}  // namespace
}  // namespace tessiva
