/*
 * Assembles the shell's start-up data from build-time constants. The page's origin is built in one
 * place and used both for window URLs and for the access list, so the two agree.
 */
#include "app/context.hpp"

#include "app/icon_data.hpp"
#include "core/shell/app_paths.hpp"

namespace tessiva {

std::string app_origin() { return std::string(APP_SCHEME) + "://" + APP_HOST; }

std::string app_url(const std::string& path) {
    return app_origin() + (path.starts_with('/') ? "" : "/") + path;
}

Result<AppContext> build_app_context() {
    AppContext ctx;
    ctx.identity = AppIdentity{
        .product_name = "Tessiva",
        .version = TESSIVA_VERSION,
        .description = "Tessiva - A minimal database client",
        .identifier = std::string(APPLICATION_ID),
        .executable = "tessiva",
    };
    WindowConfig main;
    main.label = "main";
    main.start_page = "index.html";
    main.title = "Tessiva";
    main.width = 1400;
    main.height = 900;
    ctx.windows.push_back(main);

    // The page calls only these shell operations, and only from its own packed content in "main".
    ctx.access.entries.push_back(AccessEntry{
        .windows = {"main"},
        .origins = {app_origin()},
        .operations = {"plugin:dialog|save", "plugin:event|listen", "plugin:event|unlisten"},
    });

    // An array declared without a bound has no usable sizeof here, so the separate size constant
    // marks its end.
    ctx.window_icon_png.assign(WINDOW_ICON_PNG, WINDOW_ICON_PNG + WINDOW_ICON_PNG_SIZE);
    if (ctx.identity.version.empty() || ctx.windows.front().start_page.empty()) {
        return fail("the built-in application data is incomplete");
    }
    if (ctx.window_icon_png.empty()) return fail("the window icon is missing");
    return ctx;
}

}  // namespace tessiva
