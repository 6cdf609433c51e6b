// The packed-page table: path fallbacks, decompression and content types.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app/asset_table.hpp"

namespace tessiva {
namespace {

// Owns the path and compressed bytes that a PackedEntry points to. The body is kept because its
// length is the uncompressed size the entry must carry.
struct Packed {
    std::string path;
    std::string body;
    std::vector<unsigned char> data;
};

// A small table compressed the same way the build packs the page.
class TestTable {
public:
    // Works in two passes. The entries hold raw pointers into files_, so they are made only after
    // files_ has stopped growing; taken earlier, a reallocation could leave the path pointers
    // dangling.
    explicit TestTable(std::vector<std::pair<std::string, std::string>> files) {
        for (auto& [path, body] : files) {
            // compressBound gives the worst-case size. compress2 takes cap as the room available
            // and overwrites it with the bytes written, which the resize below then uses to trim
            // the buffer.
            uLongf cap = compressBound(static_cast<uLong>(body.size()));
            std::vector<unsigned char> data(cap);
            EXPECT_EQ(compress2(data.data(), &cap, reinterpret_cast<const Bytef*>(body.data()),
                                static_cast<uLong>(body.size()), Z_BEST_COMPRESSION),
                      Z_OK);
            data.resize(cap);
            files_.push_back(Packed{path, body, std::move(data)});
        }
        for (auto& f : files_) entries_.push_back(PackedEntry{f.path.c_str(), f.data.data(), f.data.size(), f.body.size()});
    }
    // The span borrows from this object and is valid only while the table lives.
    std::span<const PackedEntry> entries() const { return entries_; }

private:
    std::vector<Packed> files_;
    std::vector<PackedEntry> entries_;
};

// Static, so the spans and the pointers behind them stay valid for the whole run. The font body is
// built with an explicit length of 4 because its first byte is zero and would end a plain C string
// at once. The table has a 404.html, yet unknown paths are expected to get index.html.
const TestTable& page_table() {
    static const TestTable table({
        {"index.html", "<html>start</html>"},
        {"404.html", "<html>not found</html>"},
        {"about.html", "<html>about</html>"},
        {"docs/index.html", "<html>docs</html>"},
        {"assets/app-1234.js", "console.log('app')"},
        {"assets/style-99.css", "body{}"},
        {"assets/font.woff2", std::string("\x00\x01\x02\xff", 4)},
        {"empty.txt", ""},
    });
    return table;
}

// The request as it arrives, and the path of the table entry that should answer it.
struct FallbackCase {
    std::string request;
    std::string served;
};

class AssetFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(AssetFallbackTest, ServesTheExpectedFile) {
    const auto& c = GetParam();
    auto asset = find_asset_in(page_table().entries(), c.request);
    ASSERT_TRUE(asset.has_value()) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
}

INSTANTIATE_TEST_SUITE_P(Paths, AssetFallbackTest,
                         ::testing::Values(FallbackCase{"/index.html", "index.html"},
                                           FallbackCase{"index.html", "index.html"},
                                           FallbackCase{"/", "index.html"},
                                           FallbackCase{"", "index.html"},
                                           FallbackCase{"/assets/app-1234.js", "assets/app-1234.js"},
                                           FallbackCase{"/assets/app-1234.js?v=3#x", "assets/app-1234.js"},
                                           FallbackCase{"/about", "about.html"},
                                           FallbackCase{"/404", "404.html"},
                                           FallbackCase{"/docs", "docs/index.html"},
                                           FallbackCase{"/docs/", "docs/index.html"},
                                           FallbackCase{"/some/unknown/path", "index.html"},
                                           FallbackCase{"/assets/missing.js", "index.html"},
                                           FallbackCase{"/%61bout.html", "about.html"}));

// The bodies must come back byte for byte, including zero bytes. The empty file matters as well:
// it must be found with an empty body, which is different from no asset.
TEST(AssetTable, DecompressesBodies) {
    const auto& table = page_table();
    for (auto [request, body] : std::vector<std::pair<std::string, std::string>>{
             {"/index.html", "<html>start</html>"},
             {"/assets/app-1234.js", "console.log('app')"},
             {"/assets/font.woff2", std::string("\x00\x01\x02\xff", 4)},
             {"/empty.txt", ""},
         }) {
        auto asset = find_asset_in(table.entries(), request);
        ASSERT_TRUE(asset.has_value()) << request;
        EXPECT_EQ(asset->body, body) << request;
    }
}

// The type follows the file that is served, not the name that was asked for. The missing
// /no/such/file.js falls back to index.html, so it must be labelled text/html.
TEST(AssetTable, ContentTypeOfTheServedFile) {
    auto js = find_asset_in(page_table().entries(), "/assets/app-1234.js");
    ASSERT_TRUE(js.has_value());
    EXPECT_EQ(js->content_type, "text/javascript");
    auto fallback = find_asset_in(page_table().entries(), "/no/such/file.js");
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->content_type, "text/html");
}

// The last fallback needs an index.html in the table; with no entries even the root path gives
// nothing.
TEST(AssetTable, EmptyTableAnswersNothing) {
    EXPECT_FALSE(find_asset_in({}, "/index.html").has_value());
    EXPECT_FALSE(find_asset_in({}, "/").has_value());
}

// Uses the table built into the program through find_packed_asset, not the small one above, to
// show that the real page is packed and that the fallback works there too.
TEST(AssetTable, TheBuiltInPageHasItsStartPage) {
    auto asset = find_packed_asset("/index.html");
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->path, "index.html");
    EXPECT_EQ(asset->content_type, "text/html");
    EXPECT_NE(asset->body.find("Tessiva"), std::string::npos);
    auto unknown = find_packed_asset("/some/unknown/path");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->path, "index.html");
}

// The part after the last dot of the file name decides, without regard to case: app.js.map is
// JSON, not script. A dot in a directory name does not count, so dir.d/noext has no extension. No
// extension, an empty one and an unknown one all give application/octet-stream.
TEST(ContentType, ByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index.html", "text/html"},
        {"a/b.HTM", "text/html"},
        {"app.js", "text/javascript"},
        {"app.mjs", "text/javascript"},
        {"style.css", "text/css"},
        {"data.json", "application/json"},
        {"app.js.map", "application/json"},
        {"site.webmanifest", "application/manifest+json"},
        {"logo.svg", "image/svg+xml"},
        {"icon.png", "image/png"},
        {"photo.jpg", "image/jpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"favicon.ico", "image/x-icon"},
        {"font.woff2", "font/woff2"},
        {"font.woff", "font/woff"},
        {"font.ttf", "font/ttf"},
        {"mod.wasm", "application/wasm"},
        {"robots.txt", "text/plain"},
        {"noext", "application/octet-stream"},
        {"dir.d/noext", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"archive.xyz", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace tessiva
