// Where the saved connections live: $XDG_DATA_HOME/app.tessiva.desktop/connections.json when
// XDG_DATA_HOME is an absolute path, else ~/.local/share/app.tessiva.desktop/, with the lock file
// the instances share beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/common/app_state.hpp"
#include "core/shell/app_paths.hpp"
#include "core/shell/commands.hpp"
#include "tests/integration/db_support.hpp"
#include "tests/integration/store_test_support.hpp"

namespace tessiva::test {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for the scope, then puts it back.
struct EnvVar {
    std::string name;
    std::optional<std::string> before;
    EnvVar(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
        // Copied into a std::string before setenv runs, since the pointer from getenv may go stale
        // once the environment changes. `before` stays nullopt for a variable that was not set,
        // which is kept apart from one set to "".
        if (const char* v = std::getenv(name.c_str())) before = v;
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvVar() {
        if (before) ::setenv(name.c_str(), before->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

TEST(DataLocation, SavedConnectionsAndTheirLockLiveInTheApplicationsDataDirectory) {
    TESSIVA_REQUIRE_KEYRING();
    TempDir tmp;
    const fs::path home = tmp.path / "home", xdg = tmp.path / "xdg";
    const fs::path under_xdg = xdg / "app.tessiva.desktop";
    const fs::path under_home = home / ".local" / "share" / "app.tessiva.desktop";
    struct Case {
        const char* name;
        // nullopt and "" are separate cases: the first unsets the variable, the second sets it to
        // nothing. Both must fall back to the home directory.
        std::optional<std::string> xdg_data_home;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"XDG_DATA_HOME absolute", xdg.string(), under_xdg},
        {"XDG_DATA_HOME unset", std::nullopt, under_home},
        {"XDG_DATA_HOME empty", std::string(), under_home},
        // A relative path is not a valid base directory: it is ignored.
        {"XDG_DATA_HOME relative", std::string("relative/data"), under_home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both roots go first, so a file saved by the previous case can neither satisfy nor spoil
        // this one. Only `home` is made again; in the first case the missing `xdg` tree has to be
        // created by the code under test.
        fs::remove_all(xdg);
        fs::remove_all(home);
        fs::create_directories(home);
        EnvVar set_home("HOME", home.string());
        EnvVar set_xdg("XDG_DATA_HOME", c.xdg_data_home);
        // Must come after both guards: the call takes no argument, so the environment is its
        // input.
        const fs::path dir = app_data_dir();
        EXPECT_EQ(dir, c.expected);

        AppState state;
        AppHandle app;
        app.data_dir = dir;
        auto saved = run_sync(cmd_save_connection(
            CommandContext{state, app},
            SaveConnectionArgs{ConnectionPayload{std::nullopt, "here", DbType::sqlite, "", 0, (tmp.path / "x.db").string(), "",
                                                 "", SslMode::disable}}));
        (void)credentials::delete_key(dir);
        // Checked after the key for `dir` is deleted, because a failed ASSERT leaves the test at
        // once and would skip that clean-up.
        ASSERT_TRUE(saved.ok()) << saved.error();
        // The command answers in JSON text, so the id arrives in quotes and is parsed before it
        // serves as a key under "connections".
        const std::string id = Json::parse(*saved).get<std::string>();
        const fs::path file = c.expected / "connections.json";
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_TRUE(Json::parse(read_bytes(file)).at("connections").contains(id));
        EXPECT_TRUE(fs::exists(c.expected / "connections.json.lock"));
        // Nothing lands in the other place.
        const fs::path other = c.expected == under_xdg ? under_home : under_xdg;
        EXPECT_FALSE(fs::exists(other)) << other;
    }
}

}  // namespace
}  // namespace tessiva::test
