// Whether the executable runs from a mounted disk image, decided on the path text.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/shell/install_check.hpp"

using namespace tessiva;

namespace {

struct PathCase {
    const char* path;
    bool needs_install;
};

class InstallPath : public ::testing::TestWithParam<PathCase> {};

// current_path must come back unchanged here, since the paths in this table are valid UTF-8.
TEST_P(InstallPath, Decides) {
    auto s = installation_status_for(GetParam().path);
    EXPECT_EQ(s.needs_install, GetParam().needs_install) << GetParam().path;
    EXPECT_EQ(s.current_path, GetParam().path);
}

// Two patterns count: a path that begins with "/Volumes/", slash included, and a directory whose
// name ends in ".dmg". Both are case-sensitive, so "/Volumes-old/app" and "APP.DMG" do not match.
INSTANTIATE_TEST_SUITE_P(
    Paths, InstallPath,
    ::testing::Values(PathCase{"/Volumes/Installer/App.app/Contents/MacOS/app", true},
                      PathCase{"/Applications/App.app/Contents/MacOS/app", false},
                      PathCase{"/Users/u/Downloads/App.dmg/App.app/Contents/MacOS/app", true},
                      PathCase{"/Volumes", false}, PathCase{"/Volumes-old/app", false},
                      PathCase{"/volumes/x/app", false}, PathCase{"/Users/u/APP.DMG/app", false},
                      PathCase{"/usr/bin/tessiva", false}, PathCase{"/tmp/x.dmg/tessiva", true},
                      PathCase{"", false}));

TEST(InstallCheck, InvalidUtf8BecomesReplacementCharacter) {
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and "b" is one.
    auto s = installation_status_for("/tmp/a\xFF" "b.dmg/app");
    EXPECT_EQ(s.current_path, "/tmp/a\xEF\xBF\xBD" "b.dmg/app");
    EXPECT_TRUE(s.needs_install);
    // \xC3 announces a two-byte character, but "(" cannot continue it. Only the first byte is
    // replaced and the bracket survives.
    auto t = installation_status_for("/Volumes/\xC3(x");
    EXPECT_EQ(t.current_path, "/Volumes/\xEF\xBF\xBD(x");
    EXPECT_TRUE(t.needs_install);
}

struct Utf8Case {
    std::string in;
    std::string out;
};

class Utf8Lossy : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Lossy, Replaces) { EXPECT_EQ(utf8_lossy(GetParam().in), GetParam().out); }

// Bytes that can never begin a valid character are replaced one by one, so the overlong pair gives
// two marks and the surrogate three. The truncated \xE2\x82 is a valid beginning and gives a
// single mark for both bytes.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Lossy,
    ::testing::Values(Utf8Case{"plain", "plain"}, Utf8Case{"\xC3\xA9", "\xC3\xA9"},
                      Utf8Case{"\xE2\x82\xAC", "\xE2\x82\xAC"}, Utf8Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      Utf8Case{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
                      Utf8Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
                      Utf8Case{"\xE2\x82", "\xEF\xBF\xBD"},  // truncated
                      Utf8Case{"a\x80z", "a\xEF\xBF\xBDz"}));

TEST(InstallCheck, RunningExecutableIsReported) {
    auto s = check_installation_status();
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(std::filesystem::path(s->current_path).is_absolute());
    // /proc/self/exe is Linux's link to the running binary, and canonical resolves it, so the
    // reported path must be free of symbolic links too.
    EXPECT_EQ(s->current_path, std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_FALSE(s->needs_install);
    EXPECT_EQ(s->platform, "linux");
    auto j = encode_installation_status(*s);
    // Collected in iteration order: the encoder has to keep the order of insertion, as sorted keys
    // would put current_path first.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"needs_install", "current_path", "platform"}));
}

}  // namespace
