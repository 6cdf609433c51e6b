#include "core/shell/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/context.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/dispatch.hpp"
#include "core/shell/logging.hpp"
#include "platform/webview/shell.hpp"

namespace tessiva {

namespace {

[[noreturn]] void exit_failed(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(101);
}

}  // namespace

bool setup_app(ShellApp& app) {
    app.state = std::make_shared<AppState>();
    return true;
}

void run() {
    init_logging();

    ShellBuilder builder;
    builder.plugins.push_back(ShellPlugin::kv_store);
    builder.plugins.push_back(ShellPlugin::dialog);
    builder.setup = [](ShellApp& app) -> Result<void> {
        setup_app(app);
        return {};
    };
    builder.invoke = &handle_invoke;

    auto context = build_app_context();
    if (!context) exit_failed("error: creating the application context failed: " + context.error());

    auto ran = run_shell(std::move(builder), *context);
    if (!ran) exit_failed("fatal error: " + ran.error());
    // The window is closed. Commands may still be running on worker threads (a long query):
    // end the process here, without running static destructors underneath them. Everything
    // that must last is already on disk (the store writes each change through).
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace tessiva
