// The saved-connection store against real files and the real keyring of scripts/test-servers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <thread>

#include "base/base64.hpp"
#include "core/connections/password_key.hpp"
#include "core/connections/sealing.hpp"
#include "core/connections/store.hpp"
#include "tests/integration/store_test_support.hpp"

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using test::DataDir;
using test::read_bytes;
using test::write_bytes;

// Fills the key with a fixed pattern, so a test can build the same key twice without reading it
// back. The arithmetic wraps at 256: seed 3 gives 3, 10, 17 and so on, while seed 90 gives 51 at
// index 31 (90 + 217 = 307). Two seeds less than 256 apart differ in every byte.
PasswordKey make_key(std::uint8_t seed) {
    PasswordKey k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
    return k;
}

// The text form of a key as both the keyring entry and the file's "encryption_key" hold it, so
// results can be compared as strings. 32 bytes become 44 characters.
std::string key_text(const PasswordKey& k) { return base64_encode(k.data(), k.size()); }

// The input for a save, with the password still in plain text. The braces fill ConnectionConfig by
// position, so a change to the order of its fields must be repeated here.
ConnectionConfig config(std::string id, std::string name, std::string password, DbType type = DbType::postgres) {
    return ConnectionConfig{std::move(id), std::move(name), type, "db.example", 5432, "app", "alice", std::move(password),
                            SslMode::require};
}

// One entry as it lies in connections.json, with all nine members. `encrypted` goes in unchecked,
// which lets tests plant damaged values. "mysql" is chosen over "postgres" because postgres is
// what a missing db_type reads as, so the two outcomes stay distinguishable.
Json stored_entry(const std::string& id, const std::string& name, const std::string& encrypted) {
    return Json{{"id", id},     {"name", name},   {"db_type", "mysql"}, {"host", "h"},     {"port", 3306},
                {"database", "d"}, {"user", "u"}, {"encrypted_password", encrypted}, {"ssl_mode", "disable"}};
}

// Returns nullopt both when there is no entry and when the read fails. The EXPECT tells them
// apart: a failed read marks the test as failed even where the caller expects no key.
std::optional<std::string> keyring_text(const DataDir& d) {
    auto r = credentials::read_key_text(d.dir);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::nullopt;
}

TEST(StoreKey, FirstLoadOnANewInstallationCreatesTheKeyAndWritesNoFile) {
    TESSIVA_REQUIRE_KEYRING();
    DataDir d("new");
    // DataDir deletes the entry for its path when constructed. Checking that here proves that the
    // key found further down was made by the load.
    ASSERT_FALSE(keyring_text(d).has_value());

    auto loaded = load_connections(d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(loaded->empty());
    EXPECT_FALSE(fs::exists(d.file()));
    // The key was made under the lock that instances share; the lock file is all there is.
    std::vector<std::string> names;
    // directory_iterator throws on a missing directory. With the guard, a directory that was never
    // made leaves `names` empty and shows up as a normal mismatch below.
    if (fs::exists(d.dir))
        for (auto& e : fs::directory_iterator(d.dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"connections.json.lock"});

    auto stored = keyring_text(d);
    ASSERT_TRUE(stored.has_value());
    auto bytes = base64_decode(*stored);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), 32u);

    // Later operations use the same key.
    auto key = get_or_create_encryption_key(d.app);
    ASSERT_TRUE(key.ok()) << key.error();
    // Asking for the key again must return the one the load created. The second comparison shows
    // that asking did not rewrite the entry either; a new key would make earlier passwords
    // unreadable.
    EXPECT_EQ(key_text(*key), *stored);
    EXPECT_EQ(keyring_text(d), stored);
}

// Covers a file that still carries its own key. The first load has to put that key into the
// keyring, take it out of the file and open entries of three shapes: a full object, an object
// without db_type and a bare array.
TEST(StoreKey, AKeyInTheFileMovesIntoTheKeyringAndEveryPasswordOpens) {
    TESSIVA_REQUIRE_KEYRING();
    DataDir d("move");
    PasswordKey file_key = make_key(3);
    // The keyring holding another key must not win over the file's.
    ASSERT_TRUE(credentials::write_key_text(d.dir, key_text(make_key(90))).ok());

    // In the array form the position alone gives the meaning: id, name, db_type, host, port,
    // database, user, sealed password, ssl_mode. All nine are required; the parse cases below show
    // eight being refused.
    Json array_form = Json::array({"c", "Gamma", "sqlite", "", 0, "/tmp/x.db", "", *seal_password(file_key, ""), "disable"});
    Json no_db_type = stored_entry("b", "Beta", *seal_password(file_key, "pw-b"));
    no_db_type.erase("db_type");
    no_db_type["is_connected"] = true;  // unknown members are ignored
    Json file = {{"encryption_key", key_text(file_key)},
                 {"other", "kept"},
                 {"connections",
                  {{"a", stored_entry("a", "Alpha", *seal_password(file_key, "pw-ä ✓"))}, {"b", no_db_type}, {"c", array_form}}}};
    write_bytes(d.file(), file.dump());

    auto loaded = load_connections(d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // The list comes back sorted by name, so Alpha, Beta and Gamma have the indexes 0, 1 and 2
    // used below.
    ASSERT_EQ(loaded->size(), 3u);
    EXPECT_EQ((*loaded)[0].name, "Alpha");
    EXPECT_EQ((*loaded)[0].password, "pw-ä ✓");
    EXPECT_EQ((*loaded)[0].db_type, DbType::mysql);
    EXPECT_EQ((*loaded)[0].port, 3306);
    EXPECT_EQ((*loaded)[1].name, "Beta");
    EXPECT_EQ((*loaded)[1].password, "pw-b");
    // Nothing in the entry says postgres, and its port is still 3306. The type is a fixed default
    // for a missing db_type and is not derived from the other members.
    EXPECT_EQ((*loaded)[1].db_type, DbType::postgres);
    EXPECT_EQ((*loaded)[2].id, "c");
    EXPECT_EQ((*loaded)[2].db_type, DbType::sqlite);
    EXPECT_EQ((*loaded)[2].database, "/tmp/x.db");
    EXPECT_EQ((*loaded)[2].password, "");

    EXPECT_EQ(keyring_text(d), key_text(file_key));
    Json after = d.file_json();
    // Moving the key changes nothing else in the file: the unrelated top-level member stays, and
    // the entries keep their old shapes, array form and unknown member included. They are
    // rewritten only by a later save.
    EXPECT_FALSE(after.contains("encryption_key"));
    EXPECT_EQ(after["other"], "kept");
    EXPECT_EQ(after["connections"], file["connections"]);
    // Searches the raw bytes as well, since the key must not survive under some other member name.
    EXPECT_EQ(read_bytes(d.file()).find(key_text(file_key)), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(d.file().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. write_bytes asks for no
    // special mode, so under a usual umask the 0600 comes from the store's own rewrite.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next load reads the keyring and leaves the file alone.
    std::string bytes = read_bytes(d.file());
    auto again = load_connections(d.app);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->size(), 3u);
    EXPECT_EQ(read_bytes(d.file()), bytes);

    // The next write drops the unknown member and writes every entry with all nine members.
    ASSERT_TRUE(save_connection_to_store(d.app, config("d", "Delta", "pw-d")).ok());
    // Saving "d" rewrites its neighbours too. "b" gains an explicit db_type, so the default is now
    // written down, and "c" turns from an array into an object.
    Json written = d.file_json()["connections"];
    EXPECT_FALSE(written["b"].contains("is_connected"));
    EXPECT_EQ(written["b"]["db_type"], "postgres");
    EXPECT_TRUE(written["c"].is_object());
    for (const auto& [id, entry] : written.items()) EXPECT_EQ(entry.size(), 9u) << id;
}

// A bad key placed in the file or in the keyring. `expected` is compared as a prefix, so the
// message may go on after it.
struct BadKeyCase {
    std::string name;
    Json file_key;               // null: none in the file
    std::optional<std::string> keyring;  // what the keyring holds beforehand
    std::string expected;        // start of the failure
};

TEST(StoreKey, AnInvalidKeyIsNeverUsedNorReplaced) {
    TESSIVA_REQUIRE_KEYRING();
    // The decode message gives the symbol as its character code and a zero-based offset: in
    // "not*base64" the "*" is 42 at offset 3. Bad text in the keyring gets the same message as a
    // key of the wrong length, while the file's key has a separate message for each fault.
    const std::vector<BadKeyCase> cases = {
        {"file key not base64", "not*base64", std::nullopt, "Failed to decode key: Invalid symbol 42, offset 3."},
        {"file key of 16 bytes", base64_encode(std::string(16, 'k')), std::nullopt,
         "Invalid stored encryption key: \"encryption_key\" in connections.json holds 16 bytes instead of 32"},
        {"file key not a text", 12345, std::nullopt, "Invalid stored encryption key: \"encryption_key\" in connections.json is not a text"},
        {"keyring key of 31 bytes", nullptr, base64_encode(std::string(31, 'k')),
         "Invalid stored encryption key: the entry in the system credential store (Secret Service) is not a 32-byte key"},
        {"keyring key not base64", nullptr, std::string("garbage!"),
         "Invalid stored encryption key: the entry in the system credential store (Secret Service) is not a 32-byte key"},
    };
    for (const auto& c : cases) {
        // A new directory for each case: its path is unique through DataDir's counter, and its
        // destructor removes the keyring entry, so no bad key reaches the next case.
        DataDir d("badkey");
        if (c.keyring) {
            ASSERT_TRUE(credentials::write_key_text(d.dir, *c.keyring).ok());
        }
        // The keyring cases get no file at all. The existence check at the end of the loop then
        // shows that a refused load or save does not create one.
        if (!c.file_key.is_null()) write_bytes(d.file(), Json{{"encryption_key", c.file_key}, {"connections", Json::object()}}.dump());
        std::string before = fs::exists(d.file()) ? read_bytes(d.file()) : "";

        auto loaded = load_connections(d.app);
        ASSERT_FALSE(loaded.ok()) << c.name;
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        EXPECT_EQ(loaded.error().rfind(c.expected, 0), 0u) << c.name << ": " << loaded.error();
        auto saved = save_connection_to_store(d.app, config("x", "X", "pw"));
        ASSERT_FALSE(saved.ok()) << c.name;
        EXPECT_EQ(saved.error(), loaded.error());

        // For the file cases this expects an empty keyring, so the bad key was not moved and no
        // new one was made. For the keyring cases the bad text itself must still be there.
        EXPECT_EQ(keyring_text(d), c.keyring) << c.name << ": nothing moved, created or replaced";
        if (fs::exists(d.file())) {
            EXPECT_EQ(read_bytes(d.file()), before) << c.name;
        }
        EXPECT_EQ(fs::exists(d.file()), !c.file_key.is_null()) << c.name;
    }
}

// One damaged password value. Unlike BadKeyCase, `expected` must equal the whole message.
struct TamperCase {
    std::string name;
    std::string encrypted;
    std::string expected;
};

// A data directory whose keyring already holds `key` and whose file holds `file` (written before
// the store is first opened in this process, as a file from an earlier run).
struct Prepared {
    DataDir d;
    // A fatal ASSERT returns from the function and cannot be used in a constructor, hence the
    // EXPECT. `d` is a member, so the directory and its keyring entry last as long as the Prepared
    // object.
    Prepared(const std::string& tag, const PasswordKey& key, const Json& file) : d(tag) {
        EXPECT_TRUE(credentials::write_key_text(d.dir, key_text(key)).ok());
        write_bytes(d.file(), file.dump(2));
    }
};

TEST(StoreLoad, TamperedPasswordsFailWithTheirTextsAndChangeNothing) {
    TESSIVA_REQUIRE_KEYRING();
    PasswordKey key = make_key(11);
    std::string good = *seal_password(key, "hunter2");
    // The damage is done on the decoded bytes. A change in the base64 text could yield an invalid
    // symbol and test the decoder instead of the decryption.
    auto raw = *base64_decode(good);
    // Works on a copy, so each case differs from the good value in exactly one bit. Bit 5 is byte
    // 0 with mask 0x20; bit 12 * 8 + 3 = 99 is byte 12 with mask 0x08, the first byte after the
    // 12-byte nonce.
    auto flip = [&](std::size_t bit) {
        auto b = raw;
        b[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        return base64_encode(b);
    };
    // The cases follow the stages of opening a password. Base64 is decoded first, and "%" (code
    // 37) stops there. Then fewer than 12 bytes are refused as invalid data, while 12 or more
    // reach the decryption. The last case decrypts correctly and fails only as text, because 0x28
    // cannot follow 0xc3 in UTF-8.
    const std::vector<TamperCase> cases = {
        {"11 bytes", base64_encode(std::string(11, 'x')), "Invalid encrypted data"},
        {"empty", "", "Invalid encrypted data"},
        {"12 bytes", base64_encode(std::string(12, 'x')), "Decryption failed"},
        {"20 bytes", base64_encode(std::string(20, 'x')), "Decryption failed"},
        {"27 bytes", base64_encode(std::string(27, 'x')), "Decryption failed"},
        {"bit in nonce", flip(5), "Decryption failed"},
        {"bit in ciphertext", flip(12 * 8 + 3), "Decryption failed"},
        {"bit in tag", flip(raw.size() * 8 - 1), "Decryption failed"},
        {"sealed under another key", *seal_password(make_key(12), "hunter2"), "Decryption failed"},
        {"not base64", "%%%%", "Failed to decode: Invalid symbol 37, offset 0."},
        {"not UTF-8", *seal_password(key, std::string("\xc3\x28", 2)), "Invalid UTF-8: invalid utf-8 sequence starting at byte 0"},
    };
    for (const auto& c : cases) {
        // An intact entry sits beside the damaged one. The load must fail as a whole and not
        // return a shortened list that hides the broken connection.
        Json file = {{"connections", {{"bad", stored_entry("bad", "Bad", c.encrypted)}, {"good", stored_entry("good", "Good", good)}}}};
        Prepared p("tamper", key, file);
        std::string before = read_bytes(p.d.file());
        auto loaded = load_connections(p.d.app);
        ASSERT_FALSE(loaded.ok()) << c.name;
        EXPECT_EQ(loaded.error(), c.expected) << c.name;
        EXPECT_EQ(read_bytes(p.d.file()), before) << c.name;
    }
}

struct ParseCase {
    std::string name;
    Json connections;
    std::string expected;
};

TEST(StoreLoad, UnreadableConnectionsFailLoadSaveAndDeleteAndLeaveTheFileAlone) {
    TESSIVA_REQUIRE_KEYRING();
    PasswordKey key = make_key(21);
    // A valid entry to derive the broken ones from. `without` and `with` each change one member of
    // a copy, so the reported failure can have only that cause.
    Json full = stored_entry("a", "A", *seal_password(key, "p"));
    auto without = [&](const char* member) {
        Json e = full;
        e.erase(member);
        return e;
    };
    auto with = [&](const char* member, Json v) {
        Json e = full;
        e[member] = std::move(v);
        return e;
    };
    // A null db_type is an error although a missing one reads as postgres. Port 65536 is the first
    // value above the range.
    const std::vector<ParseCase> cases = {
        {"a string", "oops", "Failed to parse connections: invalid type: string \"oops\", expected an object of saved connections"},
        {"an array", Json::array(), "Failed to parse connections: invalid type: array, expected an object of saved connections"},
        {"entry a number", {{"a", 5}}, "Failed to parse connections: invalid type: integer `5`, expected a saved connection object or an array of 9 elements"},
        {"db_type null", {{"a", with("db_type", nullptr)}}, "Failed to parse connections: field `db_type`: invalid type: null, expected one of `postgres`, `mysql`, `sqlite`"},
        {"missing id", {{"a", without("id")}}, "Failed to parse connections: missing field `id`"},
        {"missing password", {{"a", without("encrypted_password")}}, "Failed to parse connections: missing field `encrypted_password`"},
        {"port too big", {{"a", with("port", 65536)}}, "Failed to parse connections: field `port`: invalid value: integer `65536`, expected an integer from 0 to 65535"},
        {"array of 8", {{"a", Json::array({"a", "A", "mysql", "h", 1, "d", "u", "x"})}}, "Failed to parse connections: invalid length 8, expected an array of 9 elements"},
        // Entries are read in key order: the first bad key reports.
        {"first bad key reports", {{"b", with("port", "x")}, {"a", with("ssl_mode", "maybe")}},
         "Failed to parse connections: field `ssl_mode`: unknown variant `maybe`, expected one of `disable`, `require`"},
    };
    for (const auto& c : cases) {
        // The keyring holds a valid key, so a failure here can come only from reading the
        // connections.
        Prepared p("parse", key, Json{{"connections", c.connections}});
        std::string before = read_bytes(p.d.file());
        auto loaded = load_connections(p.d.app);
        ASSERT_FALSE(loaded.ok()) << c.name;
        EXPECT_EQ(loaded.error(), c.expected) << c.name;
        // Save and delete read every entry before they write, so one unreadable entry blocks both,
        // even for another id. Writing anyway would lose what could not be read.
        auto saved = save_connection_to_store(p.d.app, config("n", "N", "pw"));
        ASSERT_FALSE(saved.ok()) << c.name;
        EXPECT_EQ(saved.error(), c.expected) << c.name;
        auto deleted = delete_connection_from_store(p.d.app, "a");
        ASSERT_FALSE(deleted.ok()) << c.name;
        EXPECT_EQ(deleted.error(), c.expected) << c.name;
        EXPECT_EQ(read_bytes(p.d.file()), before) << c.name;
    }
}

TEST(StoreLoad, AFileThatIsNotAJsonObjectIsAStoreErrorAndIsNeverOverwritten) {
    TESSIVA_REQUIRE_KEYRING();
    // "[]" and "null" are valid JSON but not objects, and the middle text is cut off. All three
    // must be refused alike; treating them as an empty store would let the next save wipe the
    // file.
    for (std::string text : {std::string("[]"), std::string("{\"connections\": "), std::string("null")}) {
        DataDir d("notobject");
        write_bytes(d.file(), text);
        auto loaded = load_connections(d.app);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().rfind("Store error: ", 0), 0u) << loaded.error();
        auto saved = save_connection_to_store(d.app, config("n", "N", "pw"));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().rfind("Store error: ", 0), 0u) << saved.error();
        auto deleted = delete_connection_from_store(d.app, "n");
        ASSERT_FALSE(deleted.ok());
        EXPECT_EQ(deleted.error().rfind("Store error: ", 0), 0u) << deleted.error();
        EXPECT_EQ(read_bytes(d.file()), text);
        // The file is opened before a key is made, so even the attempted save leaves the keyring
        // empty.
        EXPECT_FALSE(keyring_text(d).has_value()) << "no key is created for a store that cannot be opened";
    }
}

TEST(StoreLoad, NamesSortAsByteStringsAndStably) {
    TESSIVA_REQUIRE_KEYRING();
    PasswordKey key = make_key(31);
    std::string sealed = *seal_password(key, "p");
    Json connections = Json::object();
    // Keys chosen so that key order differs from name order; "same" twice keeps key order.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"k1", "b"}, {"k2", "B"}, {"k3", "a"}, {"k4", "ab"}, {"k5", "same"}, {"k0", "same"}, {"k6", "\xc3\xa4"}, {"k7", ""}};
    for (const auto& [id, name] : entries) connections[id] = stored_entry(id, name, sealed);
    // An entry stored under one key whose id member says another id lists with its member's id.
    connections["k8"] = stored_entry("other-id", "Z", sealed);
    Prepared p("sort", key, Json{{"connections", connections}});
    auto loaded = load_connections(p.d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    std::vector<std::string> names, ids;
    for (const auto& c : *loaded) {
        names.push_back(c.name);
        ids.push_back(c.id);
    }
    // Plain byte order: "B" (0x42) and "Z" (0x5a) come before "a" (0x61), and the two-byte name
    // starting with 0xc3 comes last. That needs an unsigned comparison; as signed chars 0xc3 would
    // be negative and sort ahead of the letters.
    EXPECT_EQ(names, (std::vector<std::string>{"", "B", "Z", "a", "ab", "b", "same", "same", "\xc3\xa4"}));
    // The two "same" entries come out as k0, k5 although k5 was inserted first: ties keep the
    // order of the keys in the file, not of insertion.
    EXPECT_EQ(ids, (std::vector<std::string>{"k7", "k2", "other-id", "k3", "k4", "k1", "k0", "k5", "k6"}));
}

TEST(StoreSave, SavingTwiceWithOneIdKeepsOneEntryWithAFreshNonce) {
    TESSIVA_REQUIRE_KEYRING();
    DataDir d("twice");
    auto first = save_connection_to_store(d.app, config("same-id", "First", "pw"));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, "same-id");
    // Copied out as a string now, because the second save replaces this entry in the file.
    std::string sealed_first = d.file_json()["connections"]["same-id"]["encrypted_password"];
    auto second = save_connection_to_store(d.app, config("same-id", "Second", "pw"));
    ASSERT_TRUE(second.ok()) << second.error();
    Json connections = d.file_json()["connections"];
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections["same-id"]["name"], "Second");
    // Password and key are the same both times, so only a fresh nonce can make the sealed texts
    // differ.
    EXPECT_NE(connections["same-id"]["encrypted_password"], sealed_first);

    auto loaded = load_connections(d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0].name, "Second");
    EXPECT_EQ((*loaded)[0].password, "pw");
    EXPECT_EQ((*loaded)[0].ssl_mode, SslMode::require);
}

// Saves "z" before "a", so the order found in the file must come from sorting and not from the
// order of the saves.
TEST(StoreSave, TheFileHoldsSortedMembersAndSealedPasswordsOnly) {
    TESSIVA_REQUIRE_KEYRING();
    DataDir d("layout");
    ASSERT_TRUE(save_connection_to_store(d.app, config("z", "Zed", "", DbType::sqlite)).ok());
    ASSERT_TRUE(save_connection_to_store(d.app, config("a", "Ay", "very-secret-pw", DbType::mysql)).ok());
    std::string text = read_bytes(d.file());
    EXPECT_EQ(text.find("very-secret-pw"), std::string::npos);
    auto stored_key = keyring_text(d);
    ASSERT_TRUE(stored_key.has_value());
    // The key must stay out of the file too; beside the passwords it seals it would make the
    // sealing pointless.
    EXPECT_EQ(text.find(*stored_key), std::string::npos);
    EXPECT_LT(text.find("\"a\""), text.find("\"z\""));
    Json entry = d.file_json()["connections"]["z"];
    std::vector<std::string> members;
    for (const auto& [k, v] : entry.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"database", "db_type", "encrypted_password", "host", "id", "name", "port",
                                                 "ssl_mode", "user"}));
    // An empty password seals to 40 characters and opens back as empty text.
    EXPECT_EQ(entry["encrypted_password"].get<std::string>().size(), 40u);
    EXPECT_EQ(entry["db_type"], "sqlite");
    auto loaded = load_connections(d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[1].name, "Zed");
    EXPECT_EQ((*loaded)[1].password, "");
    EXPECT_EQ((*loaded)[0].password, "very-secret-pw");
    struct stat st {};
    ASSERT_EQ(::stat(d.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The directory starts without a key, so the threads also race to create one. If two keys came to
// be used, some passwords would not open in the load below. A lost update would show as fewer than
// 50 entries.
TEST(StoreSave, FiftyConcurrentSavesAllArrive) {
    TESSIVA_REQUIRE_KEYRING();
    DataDir d("concurrent");
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes only its own slot and needs no lock. The
    // slots are read after all joins.
    std::vector<std::string> errors(50);
    for (int i = 0; i < 50; ++i) {
        // `i` is captured by value because the loop changes it while the threads run; `d` and
        // `errors` are shared by reference and outlive the joins.
        threads.emplace_back([&, i] {
            auto r = save_connection_to_store(d.app, config("id-" + std::to_string(i), "n" + std::to_string(i), "pw" + std::to_string(i)));
            if (!r) errors[i] = r.error();
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(d.file_json()["connections"].size(), 50u);
    auto loaded = load_connections(d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->size(), 50u);
    std::set<std::string> passwords;
    for (const auto& c : *loaded) {
        // Dropping the three characters of "id-" leaves the number, so "id-7" must carry "pw7".
        // This catches passwords swapped between entries.
        EXPECT_EQ(c.password, "pw" + c.id.substr(3));
        passwords.insert(c.password);
    }
    EXPECT_EQ(passwords.size(), 50u);
}

TEST(StoreDelete, RemovesOneEntryNeedsNoKeyAndAcceptsUnknownIds) {
    TESSIVA_REQUIRE_KEYRING();
    {
        DataDir d("delete-empty");
        ASSERT_TRUE(delete_connection_from_store(d.app, "nothing").ok());
        // Unlike a first load, a delete does write the file on a new installation, even with
        // nothing to remove.
        EXPECT_EQ(d.file_json(), (Json{{"connections", Json::object()}}));
        EXPECT_FALSE(keyring_text(d).has_value()) << "deleting needs no key";
    }
    {
        DataDir d("delete");
        ASSERT_TRUE(save_connection_to_store(d.app, config("a", "A", "pa")).ok());
        ASSERT_TRUE(save_connection_to_store(d.app, config("b", "B", "pb")).ok());
        ASSERT_TRUE(delete_connection_from_store(d.app, "a").ok());
        // Deleting an id that was never saved succeeds and must leave "b" in place, which the
        // checks below confirm.
        ASSERT_TRUE(delete_connection_from_store(d.app, "not-saved").ok());
        Json connections = d.file_json()["connections"];
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_TRUE(connections.contains("b"));
        auto loaded = load_connections(d.app);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        ASSERT_EQ(loaded->size(), 1u);
        EXPECT_EQ((*loaded)[0].password, "pb");
    }
}

// A save that cannot reach the disk reports the failure, yet the connection stays usable while the
// process runs. The load afterwards can find it only in memory, since no file can exist at this
// path.
TEST(StoreSave, AFailedFileWriteKeepsTheChangeInTheOpenStore) {
    TESSIVA_REQUIRE_KEYRING();
    DataDir d("blocked");
    // A plain file where the data directory should be: the directory can never be created.
    write_bytes(d.dir.parent_path() / "blocker", "x");
    // A separate handle whose data directory lies below a plain file. `d` lends only its parent
    // directory and cleans up only the keyring entry of its own path, so the entry for this path
    // has to be deleted at the end of the test.
    AppHandle app;
    app.data_dir = d.dir.parent_path() / "blocker" / "data";
    auto saved = save_connection_to_store(app, config("a", "A", "pa"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind("Failed to save: ", 0), 0u) << saved.error();
    auto loaded = load_connections(app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0].password, "pa");
    (void)credentials::delete_key(app.data_dir);
}

}  // namespace
}  // namespace tessiva
