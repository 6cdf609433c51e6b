#pragma once
// The application context: everything fixed at build time that the shell needs to start —
// identity, the one window, the packed page's start path and the access list.
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/webview/shell.hpp"

namespace tessiva {

// Scheme and host under which the packed page is served; together they are the page's origin.
inline constexpr const char* APP_SCHEME = "tessiva";
inline constexpr const char* APP_HOST = "localhost";

struct AppIdentity {
    std::string product_name;
    std::string version;
    std::string description;
    std::string identifier;  // reverse-domain; names the data directory
    std::string executable;
};


struct AppContext {
    AppIdentity identity;
    std::vector<WindowConfig> windows;  // created at start, in order
    AccessControlList access;
    std::vector<unsigned char> window_icon_png;  // 32x32 RGBA
};

// The application's own origin, "tessiva://localhost".
std::string app_origin();
// The URL a window opens for a start path such as "index.html".
std::string app_url(const std::string& path);

// Builds the context described above; fails only if the built-in data is unusable.
Result<AppContext> build_app_context();

}  // namespace tessiva
