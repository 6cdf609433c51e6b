#include "platform/webview/main_thread.hpp"

#include <glib.h>

#include <mutex>
#include <thread>

namespace tessiva {

namespace {

std::mutex& loop_lock() {
    static auto* m = new std::mutex;  // never destroyed: workers may still call in during exit
    return *m;
}
bool loop_running = false;       // guarded by loop_lock()
std::thread::id loop_thread;     // guarded by loop_lock()

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_loop_running(bool running) {
    std::lock_guard lk(loop_lock());
    loop_running = running;
    loop_thread = std::this_thread::get_id();
}

void run_on_main_thread(std::function<void()> f) {
    {
        std::lock_guard lk(loop_lock());
        if (!loop_running) return;
        if (std::this_thread::get_id() != loop_thread) {
            // Always queued, never run here: g_main_context_invoke would run it on this thread
            // as soon as nobody owns the context, which is the case once the loop has ended.
            g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(f)), delete_task);
            return;
        }
    }
    f();
}

}  // namespace tessiva
