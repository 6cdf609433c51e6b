#pragma once
// The desktop shell: GTK 3 windows with a WebKitGTK view showing the packed page, the page's
// command channel and event delivery, the shell's own operations (save dialog, event
// subscription) under the application's access list. No toolkit types leak out of this header.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/dispatch.hpp"

namespace tessiva {

struct AppState;

// What the setup hook receives: the handle every command sees and the slot for the shared state.
struct ShellApp {
    AppHandle handle;
    std::shared_ptr<AppState> state;
};

enum class ShellPlugin { kv_store, dialog };

using SetupHook = std::function<Result<void>(ShellApp&)>;
using InvokeHandler = std::function<bool(CommandContext, std::string_view, Json, Reply)>;

struct ShellBuilder {
    std::vector<ShellPlugin> plugins;  // initialised in this order
    SetupHook setup;
    InvokeHandler invoke;
};

// Brings the toolkit up, initialises the plugins, creates the context's windows once the main loop
// runs, then calls the setup hook, and runs the loop on the calling thread until the last window
// closes. The error text starts with "running the application failed" (toolkit or plugin) or
// "setting up the application failed" (window or setup hook).
Result<void> run_shell(ShellBuilder builder, const AppContext& context);

}  // namespace tessiva
