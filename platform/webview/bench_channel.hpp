#pragma once
// The window benchmark's line channel into the shown page; compiled only into the benchmark's
// build of the shell (TESSIVA_WINDOW_BENCH), never into the product.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessiva {

// Reads "<id>\t<async function body>" lines from standard input, runs each body in `view` and
// prints "bench-eval <id> <JSON result>" (or "bench-error <id> <text>") on standard output; prints
// "bench-ready <X window id>" once the page has loaded.
void attach_bench_channel(GtkWindow* window, WebKitWebView* view);

}  // namespace tessiva
