#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/assets.hpp"
#include "app/context.hpp"
#include "core/shell/app_paths.hpp"
#include "core/common/app_state.hpp"
#include "core/shell/dispatch.hpp"
#include "core/common/logging.hpp"
#include "platform/webview/shell.hpp"

namespace tessiva {

namespace {

[[noreturn]] void exit_failed(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(101);
}

// The shared state and the handle every command sees; filled in by the shell's setup hook.
// Lives for the whole process: replies may still arrive from worker threads while it winds down.
struct Wiring {
    AppHandle handle;
    std::shared_ptr<AppState> state;
};

ShellConfig shell_config(const AppContext& context, const std::filesystem::path& data_dir) {
    ShellConfig config;
    config.program_name = context.identity.executable;
    config.application_name = context.identity.product_name;
    config.scheme = APP_SCHEME;
    config.origin = app_origin();
    config.windows = context.windows;
    config.access = context.access;
    config.window_icon_png = context.window_icon_png;
    config.data_dir = data_dir;
    config.find_asset = [](std::string_view path) -> std::optional<PageAsset> {
        auto asset = find_packed_asset(path);
        if (!asset) return std::nullopt;
        return PageAsset{std::move(asset->content_type), std::move(asset->body)};
    };
    config.page_url = [](const std::string& start_page) { return app_url(start_page); };
    return config;
}

}  // namespace

void run() {
    init_logging();

    auto* wiring = new Wiring{};
    wiring->handle.data_dir = app_data_dir();
    wiring->handle.emit = [](const std::string& name, std::string payload) {
        emit_to_windows(name, std::move(payload));
    };

    ShellBuilder builder;
    builder.plugins.push_back(ShellPlugin::kv_store);
    builder.plugins.push_back(ShellPlugin::dialog);
    builder.setup = [wiring]() -> Result<void> {
        wiring->state = std::make_shared<AppState>();
        return {};
    };
    builder.call = [wiring](std::string_view command, Json args, Reply reply) {
        if (!wiring->state) {
            reply(fail("the application is not ready"));
            return;
        }
        CommandContext ctx{*wiring->state, wiring->handle};
        std::string name(command);
        if (!handle_invoke(ctx, name, std::move(args), reply)) reply(fail(command_not_found_text(name)));
    };

    auto context = build_app_context();
    if (!context) exit_failed("error: creating the application context failed: " + context.error());

    auto ran = run_shell(std::move(builder), shell_config(*context, wiring->handle.data_dir));
    if (!ran) exit_failed("fatal error: " + ran.error());
    // The window is closed. Commands may still be running on worker threads (a long query):
    // end the process here, without running static destructors underneath them. Everything
    // that must last is already on disk (the store writes each change through).
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace tessiva
