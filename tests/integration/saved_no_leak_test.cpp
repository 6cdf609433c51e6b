// A whole save/list/connect/delete cycle against the real PostgreSQL and keyring: neither a
// password nor the password key may show up on standard error or in the activity log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/base64.hpp"
#include "core/common/app_state.hpp"
#include "core/shell/commands.hpp"
#include "core/common/logging.hpp"
#include "tests/integration/store_test_support.hpp"

namespace tessiva {
namespace {

namespace fs = std::filesystem;

// Sends standard error to a file for the lifetime of the object.

std::string hex(const std::vector<std::uint8_t>& b) {
    static constexpr char H[] = "0123456789abcdef";
    std::string out;
    for (auto c : b) {
        // The high half of the byte comes first, then the low half: 0x3f gives "3" and then "f".
        out += H[c >> 4];
        out += H[c & 15];
    }
    return out;
}

// Collects two texts during the cycle, the activity log and standard error joined with a listing,
// and afterwards searches both for every secret.
TEST(SavedNoLeak, NoPasswordOrKeyReachesStandardErrorOrTheLog) {
    TESSIVA_REQUIRE_KEYRING();
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT");
    TESSIVA_REQUIRE_ENV(user, "TESSIVA_PG_USER");
    TESSIVA_REQUIRE_ENV(password, "TESSIVA_PG_PASSWORD");
    TESSIVA_REQUIRE_ENV(db, "TESSIVA_PG_DB");
    init_logging();  // the activity log's lines go to standard error as in the app
    test::DataDir d("noleak");
    AppState state;
    CommandContext ctx{state, d.app};
    // A password of its own for the refused login shows whether the failure path leaks what it
    // tried.
    const std::string wrong_password = "wrong-Pw-7c1d9e";

    std::string out_of_band;
    {
        // Capturing has to start before the first save, since each command from here on may write
        // a line.
        testing::internal::CaptureStderr();
        ConnectionPayload good{std::string("pg-good"), "Good", DbType::postgres, host, static_cast<std::uint16_t>(std::stoi(port)),
                               db, user, password, SslMode::require};
        // Copied while the password is still set. Apart from id and name the two differ only in
        // the password, so that alone explains the refusal below.
        ConnectionPayload bad = good;
        bad.id = "pg-bad";
        bad.name = "Bad";
        bad.password = wrong_password;
        ASSERT_TRUE(test::run_sync(cmd_save_connection(ctx, SaveConnectionArgs{good})).ok());
        ASSERT_TRUE(test::run_sync(cmd_save_connection(ctx, SaveConnectionArgs{bad})).ok());
        good.password = "";  // an edit keeps the saved password
        ASSERT_TRUE(test::run_sync(cmd_save_connection(ctx, SaveConnectionArgs{good})).ok());
        auto listed = test::run_sync(cmd_list_connections(ctx, NoArgs{}));
        ASSERT_TRUE(listed.ok()) << listed.error();

        // Only the id is passed, so the password comes from the store. Success therefore also
        // shows that the edit with an empty password kept the saved one.
        auto connected = test::run_sync(cmd_connect(ctx, ConnectionIdArgs{"pg-good"}));
        ASSERT_TRUE(connected.ok()) << connected.error();
        EXPECT_EQ(Json::parse(*connected)["ok"], true) << *connected;
        // A refused login is not a failed command: the call succeeds and its JSON carries "ok" as
        // false.
        auto refused = test::run_sync(cmd_connect(ctx, ConnectionIdArgs{"pg-bad"}));
        ASSERT_TRUE(refused.ok()) << refused.error();
        EXPECT_EQ(Json::parse(*refused)["ok"], false) << *refused;

        listed = test::run_sync(cmd_list_connections(ctx, NoArgs{}));
        ASSERT_TRUE(listed.ok()) << listed.error();
        Json infos = Json::parse(*listed);
        ASSERT_EQ(infos.size(), 2u);
        // "Bad" sorts before "Good", so index 0 is the refused connection and index 1 the open
        // one.
        EXPECT_EQ(infos[0]["name"], "Bad");
        EXPECT_EQ(infos[0]["is_connected"], false);
        EXPECT_EQ(infos[1]["is_connected"], true);
        // The listing is searched for secrets together with standard error.
        out_of_band += *listed;

        ASSERT_TRUE(test::run_sync(cmd_delete_connection(ctx, ConnectionIdArgs{"pg-good"})).ok());
        ASSERT_TRUE(test::run_sync(cmd_delete_connection(ctx, ConnectionIdArgs{"pg-bad"})).ok());
        EXPECT_TRUE(state.active_connections.empty());
        listed = test::run_sync(cmd_list_connections(ctx, NoArgs{}));
        ASSERT_TRUE(listed.ok());
        EXPECT_EQ(*listed, "[]");
        out_of_band += testing::internal::GetCapturedStderr();
    }
    // Read after the cycle, when the saves have already made the key. The result and the optional
    // inside it are each unwrapped, hence the double dereference.
    auto key_text = credentials::read_key_text(d.dir);
    ASSERT_TRUE(key_text.ok() && key_text->has_value());
    auto key = base64_decode(**key_text);
    ASSERT_TRUE(key.ok());

    std::string logs;
    for (const auto& line : state.get_logs()) logs += line + "\n";
    // These two checks prove that both texts really hold the cycle's output; on empty texts the
    // searches for secrets would pass without showing anything.
    EXPECT_NE(logs.find("Connected successfully: "), std::string::npos) << logs;
    EXPECT_NE(out_of_band.find("Connection deleted successfully"), std::string::npos) << "standard error was captured: " << out_of_band.substr(0, 2000);
    // The key is looked for in three forms, since a log line could carry it encoded or as bytes.
    // The raw form is built from iterators, so a zero byte does not cut it short.
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"password", password}, {"wrong password", wrong_password}, {"key (Base64)", **key_text}, {"key (hex)", hex(*key)},
        {"key (raw)", std::string(key->begin(), key->end())}};
    for (const auto& [what, secret] : secrets) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << what << " in the activity log";
        EXPECT_EQ(out_of_band.find(secret), std::string::npos) << what << " on standard error or in a listing";
    }
    // The file with the saved connections must not contain the key that protects it.
    EXPECT_EQ(test::read_bytes(d.file()).find(**key_text), std::string::npos);
}

}  // namespace
}  // namespace tessiva
