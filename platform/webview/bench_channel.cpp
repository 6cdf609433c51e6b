/*
 * Turns lines from standard input into script calls in the page and prints their outcomes on
 * standard output. The input is a watch on the GTK main loop, so reading, starting a call and
 * finishing it share one thread and need no lock. Calls run asynchronously and may finish out of
 * order; the id carried from on_stdin to on_eval_done matches an answer to its request.
 */
#include "platform/webview/bench_channel.hpp"

#include <gdk/gdkx.h>

#include <cstdio>
#include <string>

namespace tessiva {

namespace {

struct BenchChannel {
    GtkWindow* window;
    WebKitWebView* view;
    bool ready_sent = false;
};

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Output into a pipe is block-buffered; without the flush a driver waiting for this line could
    // wait forever.
    std::fflush(stdout);
}

struct EvalCall {
    std::string id;
};

void on_eval_done(GObject* source, GAsyncResult* res, gpointer data) {
    auto* call = static_cast<EvalCall*>(data);
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
    if (!v) {
        print_line("bench-error " + call->id + " " + (err ? err->message : "unknown"));
        if (err) g_error_free(err);
    } else {
        char* json = jsc_value_to_json(v, 0);
        // A body that returns nothing gives undefined, which has no JSON form, so it prints null.
        print_line("bench-eval " + call->id + " " + (json ? json : "null"));
        g_free(json);
        g_object_unref(v);
    }
    delete call;
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto* bench = static_cast<BenchChannel*>(data);
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        gtk_main_quit();  // the driver went away: nothing left to measure
        return G_SOURCE_REMOVE;
    }
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (status != G_IO_STATUS_NORMAL || !line) return G_SOURCE_CONTINUE;
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Only the first tab splits: "7\treturn a" gives id "7" and body "return a", and later tabs
    // stay in the body.
    auto tab = text.find('\t');
    if (tab == std::string::npos) return G_SOURCE_CONTINUE;
    auto* call = new EvalCall{text.substr(0, tab)};
    std::string body = text.substr(tab + 1);
    // Ownership of call passes to on_eval_done, which deletes it on success and failure alike.
    webkit_web_view_call_async_javascript_function(bench->view, body.c_str(), static_cast<gssize>(body.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_eval_done, call);
    return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* bench = static_cast<BenchChannel*>(data);
    if (event != WEBKIT_LOAD_FINISHED || bench->ready_sent) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(bench->window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) {
        print_line("bench-error ready the window is not an X11 window");
        return;
    }
    // A reload finishes loading again; the flag keeps the ready line to one.
    bench->ready_sent = true;
    print_line("bench-ready " + std::to_string(gdk_x11_window_get_xid(gdk)));
}

}  // namespace

void attach_bench_channel(GtkWindow* window, WebKitWebView* view) {
    auto* bench = new BenchChannel{window, view};  // lives as long as the window
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), bench);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, bench);
    // The watch holds its own reference, so the channel outlives this one.
    g_io_channel_unref(in);
}

}  // namespace tessiva
