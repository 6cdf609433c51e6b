/*
 * Exercises the key-value store against real files in the temporary directory. A store is opened
 * by path, changed in memory through set and remove, and reaches the disk only through save, so
 * the tests compare the file's text and mode with what get returns. Opening the same path again
 * yields the store already open, which is why each test works in a directory of its own. Failed
 * opens and failed saves must lose neither the file's content nor the change in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/kvstore/kvstore.hpp"

namespace tessiva {
namespace {

namespace fs = std::filesystem;

// Clears what an earlier run may have left but does not create the directory, so a test can check
// that save creates it.
fs::path fresh_dir(const std::string& name) {
    fs::path d = fs::temp_directory_path() / ("tessiva-kv-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    return d;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text, so
// existence has to be checked separately.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of its statement, so the text is on file before
// the caller goes on.
void spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(KvStore, StartsEmptyWritesOnlyOnSaveAndKeepsOneStorePerPath) {
    // Neither this directory nor its parent exists, so save has to create both levels.
    fs::path dir = fresh_dir("basic") / "nested";
    fs::path file = dir / "connections.json";
    auto store = kvstore::open_store(file);
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_FALSE(kvstore::get(**store, "a").has_value());
    kvstore::set(**store, "a", Json{{"z", 1}, {"b", 2}});
    kvstore::set(**store, "k", "text");
    EXPECT_FALSE(fs::exists(file)) << "set alone writes nothing";
    EXPECT_EQ(kvstore::get(**store, "a")->at("z"), 1);

    auto again = kvstore::open_store(file);
    ASSERT_TRUE(again.ok());
    // Compares the pointers, not the contents: two separate stores for one file would overwrite
    // each other's changes on save.
    EXPECT_EQ(again->get(), store->get()) << "the same open store for the same path";

    ASSERT_TRUE(kvstore::save(**store).ok());
    ASSERT_TRUE(fs::exists(file));
    // Compares parsed values, so key order and white space in the file are free to change.
    EXPECT_EQ(Json::parse(slurp(file)), (Json{{"a", {{"b", 2}, {"z", 1}}}, {"k", "text"}}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    kvstore::remove(**store, "k");
    // Removing an absent key does nothing and must not disturb the save that follows.
    kvstore::remove(**store, "never there");
    ASSERT_TRUE(kvstore::save(**store).ok());
    EXPECT_EQ(Json::parse(slurp(file)), (Json{{"a", {{"b", 2}, {"z", 1}}}}));
    // No temporary files are left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);
    // dir is the nested level, so its parent is what has to go.
    fs::remove_all(dir.parent_path());
}

TEST(KvStore, ReadsAnExistingFileAndReplacesItsModeOnSave) {
    fs::path dir = fresh_dir("existing");
    fs::path file = dir / "connections.json";
    spit(file, R"({"encryption_key": "x", "other": [1, 2]})");
    ::chmod(file.c_str(), 0644);
    auto store = kvstore::open_store(file);
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ(*kvstore::get(**store, "other"), Json::array({1, 2}));
    // Only the removed key may vanish from the file; the untouched entry must survive the rewrite.
    kvstore::remove(**store, "encryption_key");
    ASSERT_TRUE(kvstore::save(**store).ok());
    EXPECT_EQ(Json::parse(slurp(file)), (Json{{"other", {1, 2}}}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file was set to 0644 before it was opened, so save must not carry the old mode over.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove_all(dir);
}

struct BadFile {
    std::string name;
    std::string text;
    std::string fault;  // part of the description
};

TEST(KvStore, AFileThatIsNotAJsonObjectIsReportedAndNeverTouched) {
    const std::vector<BadFile> cases = {
        {"array", "[1, 2]", "does not hold a JSON object"},
        {"string", "\"connections\"", "does not hold a JSON object"},
        {"truncated", "{\"connections\": {", "is not valid JSON"},
        {"empty", "", "is not valid JSON"},
        {"garbage", "\x01\x02 not json", "is not valid JSON"},
    };
    for (const auto& c : cases) {
        fs::path dir = fresh_dir("bad-" + c.name);
        fs::path file = dir / "connections.json";
        spit(file, c.text);
        // The store must refuse such a file: had it opened as empty, the next save would replace
        // the user's text.
        auto store = kvstore::open_store(file);
        ASSERT_FALSE(store.ok()) << c.name;
        EXPECT_NE(store.error().find(c.fault), std::string::npos) << c.name << ": " << store.error();
        EXPECT_NE(store.error().find(file.string()), std::string::npos) << store.error();
        EXPECT_EQ(slurp(file), c.text) << c.name;
        // Mended by hand, the next open reads it.
        spit(file, "{\"k\": 1}");
        // A failed open must not be remembered for the path, or the mended file would still be
        // refused.
        auto mended = kvstore::open_store(file);
        ASSERT_TRUE(mended.ok()) << mended.error();
        EXPECT_EQ(*kvstore::get(**mended, "k"), 1);
        fs::remove_all(dir);
    }
}

TEST(KvStore, SaveFailureIsReportedAndKeepsTheChangeInTheOpenStore) {
    fs::path base = fresh_dir("blocked");
    fs::create_directories(base);
    // A regular file stands where a directory is needed, which blocks the save whatever the user's
    // permissions.
    spit(base / "notadir", "x");
    fs::path file = base / "notadir" / "connections.json";  // its directory can never be created
    auto store = kvstore::open_store(file);
    // Opening succeeds because a file that does not exist counts as an empty store; the obstacle
    // shows only on save.
    ASSERT_TRUE(store.ok()) << store.error();
    kvstore::set(**store, "a", 1);
    auto saved = kvstore::save(**store);
    ASSERT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().empty());
    EXPECT_EQ(*kvstore::get(**store, "a"), 1);
    fs::remove_all(base);
}

}  // namespace
}  // namespace tessiva
