#pragma once
// Moves work onto the GTK main loop's thread, where all toolkit and web-view calls must happen.
#include <functional>

namespace tessiva {

// Marks the main loop as running on the calling thread (true, before it starts) or as ended
// (false, once it has returned). Work handed over while it does not run is dropped.
void set_main_loop_running(bool running);

// Runs `f` on the main loop's thread: at once when called there, else queued in call order.
// Once the loop has ended (and before it starts) `f` is dropped without running: it must
// never run on the caller's worker thread while the process is shutting down.
void run_on_main_thread(std::function<void()> f);

}  // namespace tessiva
