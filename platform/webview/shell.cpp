#include "platform/webview/shell.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "platform/webview/appearance.hpp"
#include "platform/webview/save_dialog.hpp"
#include "platform/webview/main_thread.hpp"
#ifdef TESSIVA_WINDOW_BENCH
#include "platform/webview/bench_channel.hpp"
#endif

namespace tessiva {

namespace {

// One window and its view. The signal handlers hold this object's raw address, so it is allocated
// on its own and stays in the list after its window is destroyed, with both pointers null.
struct WindowSlot {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool test_eval_done = false;
};

struct Shell {
    ShellBuilder builder;
    ShellConfig context;
    std::vector<std::unique_ptr<WindowSlot>> windows;
    bool dialog_plugin = false;
    WebKitWebContext* web_context = nullptr;
    // Windows created and not yet destroyed; the main loop ends when the count falls to zero.
    int open_windows = 0;
    // An idle callback cannot return an error, so on_loop_ready leaves its failure here for
    // run_shell to return once the loop has ended.
    std::string setup_error;
};

// Lives for the whole process: replies and events may still arrive from worker threads while the
// process winds down, and they must find valid state.
Shell* g_shell = nullptr;

std::string error_text(const std::string& id, std::string_view error) {
    return page_answer_text(id, fail(std::string(error)));
}

// One call of the page awaiting its answer. Answered exactly once, from any thread; the toolkit
// objects are only touched on the main thread. An answer that never came is sent as an error, so
// the page's promise always settles. The answer is made in the script context the call came in,
// the one WebKit already keeps in this process: a context of our own would be a second script
// engine instance, with its heap, for a string.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string id;
    std::atomic<bool> answered{false};

    PendingReply(WebKitScriptMessageReply* r, JSCValue* call, std::string call_id)
        : reply(webkit_script_message_reply_ref(r)),
          context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(call)))),
          id(std::move(call_id)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (!answered) answer(error_text(id, "the call ended without an answer"));
    }

    void answer(std::string text) {
        if (answered.exchange(true)) return;
        WebKitScriptMessageReply* r = std::exchange(reply, nullptr);
        JSCContext* c = std::exchange(context, nullptr);
        run_on_main_thread([r, c, text = std::move(text)] {
            JSCValue* v = jsc_value_new_string(c, text.c_str());
            webkit_script_message_reply_return_value(r, v);
            g_object_unref(v);
            g_object_unref(c);
            webkit_script_message_reply_unref(r);
        });
    }
    void answer_result(const Result<std::string>& r) {
        answer(page_answer_text(id, r));
    }
};

// A view without an address gives an empty text, which has no origin, so the access checks refuse
// it.
std::string page_uri(const WindowSlot& slot) {
    const char* uri = webkit_web_view_get_uri(slot.view);
    return uri ? uri : "";
}

void shell_operation(WindowSlot& slot, const std::string& op, const Json& args,
                     const std::shared_ptr<PendingReply>& pending) {
    CallSource source{slot.label, page_uri(slot)};
    // An operation has to be both implemented here and granted by the access list; neither is
    // enough alone.
    bool known = op == "plugin:event|listen" || op == "plugin:event|unlisten" ||
                 (op == "plugin:dialog|save" && g_shell->dialog_plugin);
    if (!known || !shell_operation_allowed(g_shell->context.access, source, op)) {
        spdlog::warn("refused shell operation {} from {}", op, source.page_uri);
        pending->answer(error_text(pending->id, "operation not allowed: " + op));
        return;
    }
    if (op == "plugin:dialog|save") {
        auto request = decode_save_request(args);
        if (!request) {
            pending->answer(error_text(pending->id, request.error()));
            return;
        }
        // The callback holds the pending call open while the user chooses. A path is answered as a
        // JSON string and a cancel as JSON null, so the page can tell them apart from an error.
        show_save_dialog(GTK_WINDOW(slot.window), *request, [pending](std::optional<std::string> path) {
            pending->answer(page_answer_text(pending->id, path ? to_json_text(Json(*path)) : std::string("null")));
        });
        return;
    }
    // The page keeps its own listeners; every event is delivered to every window regardless.
    pending->answer(page_answer_text(pending->id, std::string("null")));
}

void handle_message(WindowSlot& slot, JSCValue* value, WebKitScriptMessageReply* reply);

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    // Nothing may unwind into the toolkit; a call that failed here still gets an answer.
    try {
        handle_message(*static_cast<WindowSlot*>(data), value, reply);
    } catch (const std::exception& e) {
        spdlog::error("page call failed: {}", e.what());
    } catch (...) {
        spdlog::error("page call failed");
    }
    // TRUE tells WebKit that the reply is taken care of, which also holds when the answer comes
    // later through the kept reference.
    return TRUE;
}

void handle_message(WindowSlot& slot, JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string text;
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    auto read = read_page_request(text);
    if (auto* bad = std::get_if<BadPageRequest>(&read)) {
        auto pending = std::make_shared<PendingReply>(reply, value, bad->id_json);
        pending->answer(error_text(bad->id_json, "invalid message: expected {\"id\", \"cmd\", \"args\"}"));
        return;
    }
    auto& request = std::get<PageRequest>(read);
    const std::string id = request.id_json;
    std::string cmd = std::move(request.cmd);
    Json args = std::move(request.args);
    auto pending = std::make_shared<PendingReply>(reply, value, id);
    spdlog::debug("invoke {}", cmd);

    if (cmd.starts_with("plugin:")) {
        shell_operation(slot, cmd, args, pending);
        return;
    }
    CallSource source{slot.label, page_uri(slot)};
    if (!command_source_allowed(g_shell->context.access, source)) {
        spdlog::warn("refused command {} from {}", cmd, source.page_uri);
        pending->answer(error_text(id, "command not allowed: " + cmd));
        return;
    }
    g_shell->builder.call(cmd, std::move(args), [pending](Result<std::string> r) { pending->answer_result(r); });
}

void broadcast_event(const std::string& name, const std::string& payload_json) {
    // The event is already JSON text and is dumped once more as a string, so the script receives
    // one quoted literal. Invalid UTF-8 is replaced instead of throwing.
    std::string text = page_event_text(name, payload_json);
    // ASCII-only literal: safe inside a script whatever the payload holds.
    std::string literal = Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
    // The && test makes the script do nothing on a page that has not defined the function yet;
    // that page does not get the event later.
    std::string script = "window.__tessivaEvent && window.__tessivaEvent(" + literal + ");";
    for (auto& slot : g_shell->windows) {
        // A destroyed window keeps its slot but has no view.
        if (slot->view) {
            webkit_web_view_evaluate_javascript(slot->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto origin = uri_origin(uri ? uri : "");
    // Only the configured origin is served. uri_origin lower-cases its result, so the configured
    // text must be lower case to match.
    if (!origin || *origin != g_shell->context.origin) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // An unset lookup function is treated like a lookup that finds nothing, and a missing path is
    // looked up as "/".
    auto asset = g_shell->context.find_asset ? g_shell->context.find_asset(path ? path : "/") : std::nullopt;
    if (!asset) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page is packed");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    gsize size = asset->body.size();
    // WebKit reads the stream after this function has returned and the local asset is gone, so the
    // stream gets its own copy and frees it with g_free.
    gpointer bytes = g_memdup2(asset->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    // Also as a header, so that the page's own requests (fetch) see the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Other decisions, such as those on a response, are left to WebKit.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // One window only, and never a page from anywhere but our own packed content.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !navigation_allowed(g_shell->context.access, uri ? uri : "")) {
        // Ignoring the decision cancels the navigation, and TRUE stops further handling. A new
        // window is refused even for a trusted address.
        spdlog::warn("refused navigation to {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto& slot = *static_cast<WindowSlot*>(data);
    // Clipboard reads are granted to our own page only; everything else keeps WebKit's default.
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        (void)view;
        // The window and its current page must both match one access entry, the same test the
        // program's commands have to pass.
        if (command_source_allowed(g_shell->context.access, CallSource{slot.label, page_uri(slot)})) {
            webkit_permission_request_allow(request);
        } else {
            webkit_permission_request_deny(request);
        }
        return TRUE;
    }
    return FALSE;
}

// Test-only: TESSIVA_TEST_EVAL holds an async function body run once the page has loaded; its
// JSON result goes to standard error. Only the smoke test sets it.
void on_test_eval_done(GObject* source, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
    if (!v) {
        std::fprintf(stderr, "test-eval error: %s\n", err ? err->message : "unknown");
        if (err) g_error_free(err);
    } else {
        char* json = jsc_value_to_json(v, 0);
        std::fprintf(stderr, "test-eval: %s\n", json ? json : "undefined");
        g_free(json);
        g_object_unref(v);
    }
    std::fflush(stderr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& slot = *static_cast<WindowSlot*>(data);
    if (event != WEBKIT_LOAD_FINISHED || slot.test_eval_done) return;
    const char* body = std::getenv("TESSIVA_TEST_EVAL");
    if (!body || !*body) return;
    // Set before the script starts, so a reload, which also ends in a finished load, does not run
    // it a second time.
    slot.test_eval_done = true;
    webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_test_eval_done, nullptr);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto& slot = *static_cast<WindowSlot*>(data);
    // Cleared pointers make broadcast_event skip this window. With two windows open, closing the
    // first leaves a count of 1 and the loop running; closing the second brings it to 0 and quits.
    slot.view = nullptr;
    slot.window = nullptr;
    if (--g_shell->open_windows <= 0) gtk_main_quit();
}

GdkPixbuf* icon_pixbuf(const std::vector<unsigned char>& png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    // The loader must be closed before the image is complete. The pixbuf belongs to the loader, so
    // the extra reference keeps it alive past the loader's release, and the caller has to drop it.
    // Empty or unreadable data answers null.
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

Result<void> create_window(const WindowConfig& config) {
    auto slot = std::make_unique<WindowSlot>();
    slot->label = config.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::tessiva", G_CALLBACK(on_script_message), slot.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "tessiva", nullptr)) {
        g_object_unref(content);
        return fail("cannot register the page's message handler");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // One local page of flat boxes and text: the GPU path buys it nothing. Without a GPU (Xvfb,
    // a virtual machine, a desktop without drivers) it runs on a software GL that costs every
    // frame about twice what plain CPU painting does and holds several hundred MB of buffers.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_shell->web_context,
                                              "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    if (!view) return fail("cannot create the web view");
    slot->view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), slot.get());
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), slot.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), slot.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return fail("cannot create the window");
    slot->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focused);
    gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
    if (GdkPixbuf* icon = icon_pixbuf(g_shell->context.window_icon_png)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    } else {
        spdlog::warn("the window icon could not be decoded");
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), slot.get());

#ifdef TESSIVA_WINDOW_BENCH
    attach_bench_channel(GTK_WINDOW(window), slot->view);
#endif
    webkit_web_view_load_uri(slot->view, g_shell->context.page_url(config.start_page).c_str());
    if (config.visible) {
        gtk_widget_show_all(window);
        if (config.focused) gtk_window_present(GTK_WINDOW(window));
    }
    ++g_shell->open_windows;
    g_shell->windows.push_back(std::move(slot));
    return {};
}

// Runs once, inside the loop, because gtk_main_quit needs a running loop to end. The setup hook
// comes after the windows, so events it emits have views to go to. The first failure is recorded
// and ends the loop.
gboolean on_loop_ready(gpointer) {
    for (const auto& config : g_shell->context.windows) {
        auto made = create_window(config);
        if (!made) {
            g_shell->setup_error = "setting up the application failed: " + made.error();
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
    }
    if (g_shell->builder.setup) {
        auto r = g_shell->builder.setup();
        if (!r) {
            g_shell->setup_error = "setting up the application failed: " + r.error();
            gtk_main_quit();
        }
    }
    return G_SOURCE_REMOVE;
}

// The web process's memory budget for the pressure handler: the page with a few wide tables open.
constexpr unsigned WEB_PROCESS_MEMORY_LIMIT_MB = 200;

Result<void> init_web_context() {
    const std::filesystem::path& data = g_shell->context.data_dir;
    std::string data_dir = (data / "webview").string();
    std::string cache_dir = (data / "webview-cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    if (!manager) return fail("cannot create the web view's data store");
    // The web process keeps what it freed (caches, collected heap) until told memory is short; a
    // limit sized for one local page lets it hand memory back while it is idle, long before any
    // real shortage. Past a quarter of it (50 MB, below what the page holds with a table open) it
    // gives back its freed heap and the caches it can rebuild at each poll; past 80 % it releases
    // what it can more aggressively. The kill threshold stays off: the page is never
    // killed for its size. The strict fraction goes first: a conservative one that is not below
    // the strict one in force (0.5 by default) is refused.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, WEB_PROCESS_MEMORY_LIMIT_MB);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.8);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.25);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 2.0);
    g_shell->web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                           "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    if (!g_shell->web_context) return fail("cannot create the web view context");
    // One page from memory, never reloaded or navigated: nothing gains from caching resources or
    // keeping pages for back and forward, and the caches are the web process's largest holdings.
    webkit_web_context_set_cache_model(g_shell->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(g_shell->web_context, g_shell->context.scheme.c_str(), serve_asset, nullptr, nullptr);
    // The packed page must be a secure context: local storage, clipboard and crypto depend on it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_shell->web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, g_shell->context.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, g_shell->context.scheme.c_str());
    return {};
}

// The window paints on the CPU (see the view settings), so none of our processes draws through a
// GL driver; yet GDK probes GLX when it opens the display, and WebKit opens an EGL display in this
// process to choose a buffer transport and to name a render device for the web process. On this
// Mesa that loads the whole driver and LLVM, some 25 MB of this process, for nothing. These
// switches tell the toolkit not to bring GL up here; the web process still opens the EGL display
// it needs itself. A value the user set wins. Called before any thread starts (setenv).
void keep_gl_out_of_this_process() {
    setenv("GDK_GL", "disable", 0);
    // Shared-memory buffers are what a view that never composites uses anyway.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // No render device: the web process paints into shared memory and opens none.
    setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
}

}  // namespace

// Callable from any thread, since the broadcast moves to the main thread together with its own
// copy of the texts. An event emitted while the loop is not running is dropped.
void emit_to_windows(const std::string& name, std::string payload_json) {
    run_on_main_thread([name, payload = std::move(payload_json)] { broadcast_event(name, payload); });
}

Result<void> run_shell(ShellBuilder builder, ShellConfig config) {
    if (g_shell) return fail("running the application failed: the shell is already running");
    g_shell = new Shell{};
    g_shell->builder = std::move(builder);
    g_shell->context = std::move(config);

    g_set_prgname(g_shell->context.program_name.c_str());
    g_set_application_name(g_shell->context.application_name.c_str());
    keep_gl_out_of_this_process();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("running the application failed: cannot open display") +
                    (display && *display ? std::string(" ") + display : std::string()));
    }
    for (ShellPlugin plugin : g_shell->builder.plugins) {
        switch (plugin) {
            case ShellPlugin::kv_store:
                // The store is a file the core opens by name; the plugin needs nothing at start.
                spdlog::debug("plugin kv-store ready");
                break;
            case ShellPlugin::dialog:
                g_shell->dialog_plugin = true;
                spdlog::debug("plugin dialog ready");
                break;
        }
    }
    if (auto r = init_web_context(); !r) return prefixed("running the application failed: ", std::move(r).take_error());
    follow_system_appearance();

    g_idle_add(on_loop_ready, nullptr);
    set_main_loop_running(true);
    gtk_main();
    set_main_loop_running(false);  // replies of commands still running are dropped from now on
    if (!g_shell->setup_error.empty()) return fail(g_shell->setup_error);
    return {};
}

}  // namespace tessiva
