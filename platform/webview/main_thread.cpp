#include "platform/webview/main_thread.hpp"

#include <glib.h>

namespace tessiva {

void run_on_main_thread(std::function<void()> f) {
    auto* task = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tessiva
