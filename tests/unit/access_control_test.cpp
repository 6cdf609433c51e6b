// The access decisions of the shell: which operations, from which window and origin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/context.hpp"
#include "platform/webview/access_control.hpp"

namespace tessiva {
namespace {

// Built once, on first use, and shared by the tests below, so decisions are checked against the
// access list of the real application context and not a hand-made one. EXPECT_TRUE is used because
// the ASSERT macros contain a plain return and do not compile in a lambda that returns a value.
const AccessControlList& app_acl() {
    static const AccessControlList acl = [] {
        auto ctx = build_app_context();
        EXPECT_TRUE(ctx.ok());
        return ctx->access;
    }();
    return acl;
}

// One call and its expected answer. The uri is the full page address, not an origin: working out
// the origin is part of what is tested.
struct AccessCase {
    std::string window;
    std::string uri;
    std::string operation;
    bool allowed;
};

class ShellOperationTest : public ::testing::TestWithParam<AccessCase> {};

// Parameterized cases are named by index here, so the streamed window, address and operation are
// what identify a failing row.
TEST_P(ShellOperationTest, Decision) {
    const auto& c = GetParam();
    EXPECT_EQ(shell_operation_allowed(app_acl(), CallSource{c.window, c.uri}, c.operation), c.allowed)
        << c.window << " " << c.uri << " " << c.operation;
}

// The start page under the app's own origin. Rows use it when the address is not the point, so a
// refusal there must come from the window or the operation.
const std::string page = "tessiva://localhost/index.html";

// A refused row differs from an accepted one in a single field, which shows that this field alone
// decides. The near misses fix the matching rules: the operation with a trailing space fails, so
// names are compared exactly, and port 8080 or user info before the host makes a different origin.
// Scheme and host ignore case, as the upper-case row shows, and route, query and fragment play no
// part.
INSTANTIATE_TEST_SUITE_P(
    Operations, ShellOperationTest,
    ::testing::Values(
        AccessCase{"main", page, "plugin:dialog|save", true},
        AccessCase{"main", page, "plugin:event|listen", true},
        AccessCase{"main", page, "plugin:event|unlisten", true},
        AccessCase{"main", "tessiva://localhost/some/route?x=1#y", "plugin:event|listen", true},
        AccessCase{"main", "TESSIVA://LOCALHOST/index.html", "plugin:dialog|save", true},
        // Operations outside the list.
        AccessCase{"main", page, "plugin:fs|read_file", false},
        AccessCase{"main", page, "plugin:dialog|open", false},
        AccessCase{"main", page, "plugin:event|emit", false},
        AccessCase{"main", page, "plugin:shell|open", false},
        AccessCase{"main", page, "plugin:dialog|save ", false},
        AccessCase{"main", page, "", false},
        // Other origins.
        AccessCase{"main", "https://example.com/index.html", "plugin:dialog|save", false},
        AccessCase{"main", "http://localhost/index.html", "plugin:event|listen", false},
        AccessCase{"main", "tessiva://evil.example/index.html", "plugin:event|listen", false},
        AccessCase{"main", "tessiva://localhost:8080/index.html", "plugin:event|listen", false},
        AccessCase{"main", "tessiva://localhost@evil.example/", "plugin:event|listen", false},
        AccessCase{"main", "file:///index.html", "plugin:dialog|save", false},
        AccessCase{"main", "about:blank", "plugin:dialog|save", false},
        AccessCase{"main", "", "plugin:dialog|save", false},
        // Other windows.
        AccessCase{"other", page, "plugin:dialog|save", false},
        AccessCase{"", page, "plugin:event|listen", false}));

// Like AccessCase but without an operation: command_source_allowed judges the window and the
// address alone.
struct SourceCase {
    std::string window;
    std::string uri;
    bool allowed;
};

class CommandSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(CommandSourceTest, Decision) {
    const auto& c = GetParam();
    EXPECT_EQ(command_source_allowed(app_acl(), CallSource{c.window, c.uri}), c.allowed) << c.window << " " << c.uri;
}

INSTANTIATE_TEST_SUITE_P(Sources, CommandSourceTest,
                         ::testing::Values(SourceCase{"main", page, true},
                                           SourceCase{"main", "tessiva://localhost/", true},
                                           SourceCase{"main", "https://tessiva.localhost/index.html", false},
                                           SourceCase{"main", "data:text/html,hi", false},
                                           SourceCase{"secondary", page, false}));

// Navigation is judged by the target address alone, with no window label. Other routes on the
// app's origin pass, while the same scheme with another host does not.
TEST(Navigation, OnlyTheAppOrigin) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"tessiva://localhost/index.html", true},
        {"tessiva://localhost/other/route", true},
        {"https://example.com/", false},
        {"http://127.0.0.1:8080/index.html", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"tessiva://other/index.html", false},
    };
    for (const auto& [uri, ok] : cases) EXPECT_EQ(navigation_allowed(app_acl(), uri), ok) << uri;
}

TEST(UriOrigin, Forms) {
    EXPECT_EQ(uri_origin("tessiva://localhost/index.html"), "tessiva://localhost");
    EXPECT_EQ(uri_origin("HTTPS://Example.COM:8443/a?b#c"), "https://example.com:8443");
    EXPECT_EQ(uri_origin("tessiva://localhost"), "tessiva://localhost");
    EXPECT_EQ(uri_origin("tessiva://localhost?x"), "tessiva://localhost");
    EXPECT_EQ(uri_origin("about:blank"), std::nullopt);
    // The @ is not a legal scheme character, so this must not be read as scheme a@b with host x.
    EXPECT_EQ(uri_origin("a@b://x/"), std::nullopt);
    EXPECT_EQ(uri_origin("tessiva://user@localhost/"), std::nullopt);
    EXPECT_EQ(uri_origin("tessiva:///path"), std::nullopt);
    EXPECT_EQ(uri_origin("/relative"), std::nullopt);
    EXPECT_EQ(uri_origin(""), std::nullopt);
}

TEST(AppContext, IdentityAndWindow) {
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx.ok());
    EXPECT_EQ(ctx->identity.product_name, "Tessiva");
    EXPECT_EQ(ctx->identity.version, "0.1.0");
    EXPECT_EQ(ctx->identity.description, "Tessiva - A minimal database client");
    EXPECT_EQ(ctx->identity.identifier, "app.tessiva.desktop");
    EXPECT_EQ(ctx->identity.executable, "tessiva");
    // Must stop the test on failure, since front() on an empty vector is undefined.
    ASSERT_EQ(ctx->windows.size(), 1u);
    const auto& w = ctx->windows.front();
    // The same label the access cases above accept; renaming the window without the access list
    // would refuse its calls.
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.start_page, "index.html");
    EXPECT_EQ(w.title, "Tessiva");
    EXPECT_EQ(w.width, 1400);
    EXPECT_EQ(w.height, 900);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.visible);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.centered);
    // The window stores a bare file name; app_url puts the app's origin in front, giving the
    // address the access cases use as page.
    EXPECT_EQ(app_url(w.start_page), "tessiva://localhost/index.html");
    // A PNG signature on the embedded window icon.
    ASSERT_GT(ctx->window_icon_png.size(), 8u);
    // Byte 0 of a PNG is the non-text value 0x89, so the letters start at index 1. The size check
    // above keeps these reads in range.
    EXPECT_EQ(ctx->window_icon_png[1], 'P');
    EXPECT_EQ(ctx->window_icon_png[2], 'N');
    EXPECT_EQ(ctx->window_icon_png[3], 'G');
}

}  // namespace
}  // namespace tessiva
