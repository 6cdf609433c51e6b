#pragma once
// The desktop shell: GTK 3 windows with a WebKitGTK view showing the packed page, the page's
// command channel and event delivery, the shell's own operations (save dialog, event
// subscription) under the application's access list. No toolkit types leak out of this header;
// the shell knows nothing of the commands: it hands every call to the function it was given.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/page_call.hpp"
#include "base/result.hpp"
#include "platform/webview/access_control.hpp"

namespace tessiva {

struct WindowConfig {
    std::string label;
    std::string start_page;  // a path inside the packed page
    std::string title;
    int width = 0;           // inner size, logical pixels
    int height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focused = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool centered = false;
    bool zoom_hotkeys = false;
    bool drag_drop = true;
};

// One file of the packed page as served to the view.
struct PageAsset {
    std::string content_type;
    std::string body;
};

// What the shell needs to open its windows and serve the page.
struct ShellConfig {
    std::string program_name;      // the toolkit's program name
    std::string application_name;  // the toolkit's application name
    std::string scheme;            // URL scheme of the packed page
    std::string origin;            // scheme://host; requests for any other host are refused
    std::vector<WindowConfig> windows;  // created at start, in order
    AccessControlList access;
    std::vector<unsigned char> window_icon_png;  // 32x32 RGBA
    std::filesystem::path data_dir;              // the view's storage goes below it
    // The page's file for a request path; nullopt when nothing is packed.
    std::function<std::optional<PageAsset>(std::string_view path)> find_asset;
    // The URL a window opens for its start page.
    std::function<std::string(const std::string& start_page)> page_url;
};

enum class ShellPlugin { kv_store, dialog };

// Answers one call of the page (already checked against the access list), exactly once.
using PageCall = std::function<void(std::string_view command, Json args, Reply reply)>;
using SetupHook = std::function<Result<void>()>;

struct ShellBuilder {
    std::vector<ShellPlugin> plugins;  // initialised in this order
    SetupHook setup;
    PageCall call;
};

// Brings the toolkit up, initialises the plugins, creates the configured windows once the main
// loop runs, then calls the setup hook, and runs the loop on the calling thread until the last
// window closes. The error text starts with "running the application failed" (toolkit or plugin)
// or "setting up the application failed" (window or setup hook). Call it before starting any
// thread: it first sets, unless already set, the toolkit's switches that keep GL out of this
// process (the web view's helper processes inherit them).
Result<void> run_shell(ShellBuilder builder, ShellConfig config);

// Broadcasts event `name` with a JSON payload text to every window; callable from any thread
// once run_shell has started (the event is delivered on the main thread).
void emit_to_windows(const std::string& name, std::string payload_json);

}  // namespace tessiva
