// The saved-connection commands through their command bodies, with the real keyring.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "core/connections/store.hpp"
#include "core/common/app_state.hpp"
#include "core/shell/commands.hpp"
#include "tests/integration/store_test_support.hpp"

// Each test builds an Env, which pairs a data directory with its own AppState, and drives the
// save, list and delete commands through it one at a time. The outcome is checked from several
// sides: the command's answer, the log lines held by the AppState, and the saved data read back
// from disk. Where a test needs an open connection, it puts a null entry into the registry under
// its lock instead of connecting. The last test starts its own binary again as a child process,
// and the environment list declared here is what it copies for that child.
extern char** environ;

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using test::DataDir;
using test::run_sync;

// The commands act on this very state, so the log and the registry can be checked after each call.
// The directory is declared first and therefore outlives the state on destruction.
struct Env {
    DataDir d;
    AppState state;
    explicit Env(const std::string& tag) : d(tag) {}
    CommandContext ctx() { return CommandContext{state, d.app}; }

    // run_sync blocks until the command's coroutine has finished, so a test can check files and
    // logs on the next line without waiting.
    Answer save(ConnectionPayload p) { return run_sync(cmd_save_connection(ctx(), SaveConnectionArgs{std::move(p)})); }
    Answer list() { return run_sync(cmd_list_connections(ctx(), NoArgs{})); }
    Answer remove(const std::string& id) { return run_sync(cmd_delete_connection(ctx(), ConnectionIdArgs{id})); }
    // The log messages without their time stamps.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        // Cuts after the first "] ", so "[t] Saving" becomes "Saving" (found at 2, cut at 4).
        // Every entry must contain that mark; a later "] " inside the message is kept.
        for (const auto& e : state.get_logs()) out.push_back(e.substr(e.find("] ") + 2));
        return out;
    }
};

// Callers vary only id, name and password. No id asks the save for a fresh one, while a given id,
// even an empty one, is used as it stands.
ConnectionPayload pg(std::optional<std::string> id, std::string name, std::string password) {
    return ConnectionPayload{std::move(id), std::move(name), DbType::postgres, "localhost", 5432, "app", "alice",
                             std::move(password), SslMode::disable};
}

// For SQLite the file path travels in the database field. The payload carries no id, so a test
// that edits an entry has to set it afterwards.
ConnectionPayload sqlite_payload(std::string name, std::string path) {
    return ConnectionPayload{std::nullopt, std::move(name), DbType::sqlite, "", 0, std::move(path), "", "", SslMode::disable};
}

// The name only labels failures in the test output; expected is the complete error text, compared
// exactly.
struct CheckCase {
    std::string name;
    ConnectionPayload payload;
    std::string expected;
};

TEST(SavedCommands, FieldChecksRunInOrderAndLogOnlyTheFirstLine) {
    TESSIVA_REQUIRE_KEYRING();
    auto blank = [](DbType t) { return ConnectionPayload{std::nullopt, "", t, "", 0, "", "", "", SslMode::disable}; };
    // Takes the payload by value, so each case changes a copy of its own.
    auto with = [](ConnectionPayload p, auto change) {
        change(p);
        return p;
    };
    // Several cases leave more than one field blank, which pins the order of the checks. "pg
    // without host" also lacks a user, yet the host is reported; "pg without user" also lacks a
    // password, yet the user is reported. An id that is not saved has no old password to fall back
    // on, so it needs a typed one just like a new connection.
    const std::vector<CheckCase> cases = {
        {"all empty", blank(DbType::postgres), "Connection name is required"},
        {"sqlite all empty", blank(DbType::sqlite), "Connection name is required"},
        {"sqlite without path", with(blank(DbType::sqlite), [](auto& p) { p.name = "s"; }), "Database file path is required"},
        {"pg without host", with(blank(DbType::postgres), [](auto& p) { p.name = "n"; p.database = "d"; }), "Host is required"},
        {"mysql without database", with(blank(DbType::mysql), [](auto& p) { p.name = "n"; p.host = "h"; p.user = "u"; }),
         "Database is required"},
        {"pg without user", with(blank(DbType::postgres), [](auto& p) { p.name = "n"; p.host = "h"; p.database = "d"; }),
         "User is required"},
        {"new pg without password", pg(std::nullopt, "n", ""), "Password is required"},
        {"unsaved id without password", pg(std::string("not-saved"), "n", ""), "Password is required"},
    };
    for (const auto& c : cases) {
        // A fresh Env per case keeps the log and the file check free of traces from the case
        // before.
        Env env("checks");
        auto r = env.save(c.payload);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name;
        // A rejected save leaves its opening line alone in the log: the error goes to the caller
        // and is not logged.
        EXPECT_EQ(env.messages(), (std::vector<std::string>{"Saving connection: " + c.payload.name})) << c.name;
        EXPECT_FALSE(fs::exists(env.d.file())) << c.name << ": nothing saved";
    }
}

TEST(SavedCommands, NewConnectionsGetFreshIdsAndBlankTextsPass) {
    TESSIVA_REQUIRE_KEYRING();
    Env env("ids");
    // Both saves use the same name, which must neither be refused nor overwrite the first entry.
    auto a = env.save(pg(std::nullopt, "Same", "pw1"));
    auto b = env.save(pg(std::nullopt, "Same", "pw2"));
    ASSERT_TRUE(a.ok() && b.ok()) << (a.ok() ? b.error() : a.error());
    // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
    // b. The quotes belong to the match because the answer is JSON text.
    std::regex uuid4("^\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\"$");
    EXPECT_TRUE(std::regex_match(*a, uuid4)) << *a;
    EXPECT_TRUE(std::regex_match(*b, uuid4)) << *b;
    EXPECT_NE(*a, *b);

    // A single space counts as filled in, so the required-field checks look for empty texts and do
    // not trim. The empty id differs from a missing one: no UUID is made for it.
    auto blanks = pg(std::string(""), " ", "pw");
    blanks.host = " ";
    blanks.database = " ";
    blanks.user = " ";
    auto c = env.save(blanks);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(*c, "\"\"") << "an empty id is used unchanged";
    EXPECT_EQ(env.messages(), (std::vector<std::string>{"Saving connection: Same", "Connection saved successfully",
                                                        "Saving connection: Same", "Connection saved successfully",
                                                        "Saving connection:  ", "Connection saved successfully"}));
    auto loaded = load_connections(env.d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->size(), 3u);
    // The blank entry comes first by either key: " " sorts before "Same", and "" before any UUID.
    EXPECT_EQ((*loaded)[0].id, "");
}

TEST(SavedCommands, AnEmptyPasswordKeepsTheSavedOneAndATypedOneReplacesIt) {
    TESSIVA_REQUIRE_KEYRING();
    Env env("edit");
    auto saved = env.save(pg(std::nullopt, "Main", "original-pw"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    std::string id = Json::parse(*saved);

    // The empty password stands for "unchanged", while the other fields are taken from the
    // payload. One entry under the same id afterwards shows that the save replaced it and did not
    // add a second.
    auto edited = pg(id, "Main renamed", "");
    edited.host = "db2.example";
    edited.ssl_mode = SslMode::require;
    auto r = env.save(edited);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(Json::parse(*r), id);
    auto loaded = load_connections(env.d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0].name, "Main renamed");
    EXPECT_EQ((*loaded)[0].host, "db2.example");
    EXPECT_EQ((*loaded)[0].ssl_mode, SslMode::require);
    EXPECT_EQ((*loaded)[0].password, "original-pw");

    ASSERT_TRUE(env.save(pg(id, "Main renamed", "new-pw")).ok());
    loaded = load_connections(env.d.app);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ((*loaded)[0].password, "new-pw");

    // A given id that is not saved takes a typed password.
    auto fresh = env.save(pg(std::string("chosen-id"), "Other", "pw"));
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(*fresh, "\"chosen-id\"");
}

TEST(SavedCommands, SqliteSavesWithoutPasswordHostOrUser) {
    TESSIVA_REQUIRE_KEYRING();
    Env env("sqlite");
    auto r = env.save(sqlite_payload("Local", "/tmp/local.db"));
    ASSERT_TRUE(r.ok()) << r.error();
    std::string id = Json::parse(*r);
    Json entry = env.d.file_json()["connections"][id];
    EXPECT_EQ(entry["db_type"], "sqlite");
    // Even an empty password is stored as a 40-character text, not as an empty one.
    EXPECT_EQ(entry["encrypted_password"].get<std::string>().size(), 40u);
    // Editing an SQLite connection takes the payload's (empty) password without looking it up.
    auto edit = sqlite_payload("Local 2", "/tmp/other.db");
    edit.id = id;
    ASSERT_TRUE(env.save(edit).ok());
    auto loaded = load_connections(env.d.app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0].database, "/tmp/other.db");
    EXPECT_EQ((*loaded)[0].password, "");
}

TEST(SavedCommands, ListAnswersSortedInfosWithConnectedFlagsAndNoPassword) {
    TESSIVA_REQUIRE_KEYRING();
    Env env("list");
    auto empty = env.list();
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, "[]");

    // Saved in the order b, B, a, so the listing cannot pass by keeping insertion order. Byte
    // order gives B (66), a (97), b (98).
    ASSERT_TRUE(env.save(pg(std::string("id-b"), "b", "pw-b")).ok());
    ASSERT_TRUE(env.save(pg(std::string("id-B"), "B", "pw-B")).ok());
    ASSERT_TRUE(env.save(pg(std::string("id-a"), "a", "pw-a")).ok());
    env.state.clear_logs();
    {
        // The inner block releases the lock before the command runs, so a command that takes it
        // does not wait on this thread.
        std::unique_lock lk(env.state.connections_lock);
        env.state.active_connections["id-a"] = nullptr;  // only the presence of the id matters here
        // An id that is open but not saved must not add a row to the listing.
        env.state.active_connections["not-saved"] = nullptr;
    }
    auto listed = env.list();
    ASSERT_TRUE(listed.ok()) << listed.error();
    // Comparing the whole text also fixes the order of the keys and shows that no password field
    // is present.
    EXPECT_EQ(*listed,
              R"([{"id":"id-B","name":"B","db_type":"postgres","host":"localhost","port":5432,"database":"app","user":"alice","ssl_mode":"disable","is_connected":false},)"
              R"({"id":"id-a","name":"a","db_type":"postgres","host":"localhost","port":5432,"database":"app","user":"alice","ssl_mode":"disable","is_connected":true},)"
              R"({"id":"id-b","name":"b","db_type":"postgres","host":"localhost","port":5432,"database":"app","user":"alice","ssl_mode":"disable","is_connected":false}])");
    EXPECT_TRUE(env.state.get_logs().empty()) << "listing writes no log line";
}

TEST(SavedCommands, DeleteRemovesTheRegistryEntryThenTheSavedConnection) {
    TESSIVA_REQUIRE_KEYRING();
    Env env("delete");
    ASSERT_TRUE(env.save(pg(std::string("keep"), "Keep", "pw")).ok());
    ASSERT_TRUE(env.save(pg(std::string("gone"), "Gone", "pw")).ok());
    {
        std::unique_lock lk(env.state.connections_lock);
        env.state.active_connections["gone"] = nullptr;
        // A second open entry shows that the delete erases the given id only.
        env.state.active_connections["keep"] = nullptr;
    }
    env.state.clear_logs();
    auto r = env.remove("gone");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "true");
    EXPECT_EQ(env.state.active_connections.count("gone"), 0u);
    EXPECT_EQ(env.state.active_connections.count("keep"), 1u);
    Json connections = env.d.file_json()["connections"];
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections.contains("keep"));

    // Deleting an id that exists nowhere is a success with the same answer and the same two log
    // lines.
    auto unknown = env.remove("neither-saved-nor-open");
    ASSERT_TRUE(unknown.ok()) << unknown.error();
    EXPECT_EQ(*unknown, "true");
    EXPECT_EQ(env.messages(), (std::vector<std::string>{"Deleting connection: gone", "Connection deleted successfully",
                                                        "Deleting connection: neither-saved-nor-open",
                                                        "Connection deleted successfully"}));
}

TEST(SavedCommands, AFailedDeleteStillClosesTheOpenConnection) {
    TESSIVA_REQUIRE_KEYRING();
    Env env("delete-fail");
    // This is valid JSON, but "connections" holds a string where the entries belong, so the load
    // fails on the shape and not on the syntax.
    test::write_bytes(env.d.file(), R"({"connections": "oops"})");
    {
        std::unique_lock lk(env.state.connections_lock);
        env.state.active_connections["x"] = nullptr;
    }
    auto r = env.remove("x");
    ASSERT_FALSE(r.ok());
    // rfind from position 0 is a starts-with test; the parser's own detail after the prefix is
    // left open.
    EXPECT_EQ(r.error().rfind("Failed to parse connections: ", 0), 0u) << r.error();
    // The entry is gone although the command failed, so the registry has to be cleared before the
    // outcome of the stored delete can end the command.
    EXPECT_EQ(env.state.active_connections.count("x"), 0u);
    EXPECT_EQ(env.messages(), (std::vector<std::string>{"Deleting connection: x"}));
}

// Runs only this test again in a child process whose session bus address leads nowhere: the
// credential store's client caches its bus connection per process.
TEST(SavedCommands, WithoutSecretServiceListFailsClearlyAndTheProcessKeepsRunning) {
    // The child takes this branch and returns at its end; without that return it would go on to
    // start a child of its own.
    if (std::getenv("TESSIVA_NO_SECRET_SERVICE_CHILD")) {
        Env env("no-service");
        auto listed = env.list();
        ASSERT_FALSE(listed.ok());
        EXPECT_NE(listed.error().find("credential store (Secret Service)"), std::string::npos) << listed.error();
        EXPECT_NE(listed.error().find("GNOME Keyring or KWallet"), std::string::npos) << listed.error();
        std::cout << "list_connections failed with: " << listed.error() << "\n";
        // Saving fails the same way and writes nothing; commands that need no key still work.
        auto saved = env.save(sqlite_payload("Local", "/tmp/x.db"));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), listed.error());
        EXPECT_FALSE(fs::exists(env.d.file()));
        auto deleted = env.remove("x");
        EXPECT_TRUE(deleted.ok()) << deleted.error();
        auto again = env.list();
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), listed.error());
        return;
    }
    fs::path dead = fs::temp_directory_path() / ("tessiva-no-bus-" + std::to_string(::getpid()));
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        // 25 is the length of the prefix including "=". The inherited address is dropped so that
        // the one added below is the only definition.
        if (std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) == 0) continue;
        env_strings.emplace_back(*e);
    }
    env_strings.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dead / "bus").string());
    env_strings.push_back("TESSIVA_NO_SECRET_SERVICE_CHILD=1");
    std::vector<char*> envp;
    // These pointers refer into env_strings, so it must be complete by now: a later push_back
    // could move the strings and leave the pointers dangling.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Must stay equal to this test's name, or the child does not run the branch above.
    std::string filter = "--gtest_filter=SavedCommands.WithoutSecretServiceListFailsClearlyAndTheProcessKeepsRunning";
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success. With no file actions the
    // child shares this process's output streams, so its messages appear in the same place.
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status below has a meaning only after a normal exit, not when a signal ended the
    // child.
    ASSERT_TRUE(WIFEXITED(status)) << "the child must end normally";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see its output above)";
}

}  // namespace
}  // namespace tessiva
