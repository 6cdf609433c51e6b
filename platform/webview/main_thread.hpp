#pragma once
// Moves work onto the GTK main loop's thread, where all toolkit and web-view calls must happen.
#include <functional>

namespace tessiva {

// Runs `f` on the main loop's thread: at once when called there, else queued in call order.
void run_on_main_thread(std::function<void()> f);

}  // namespace tessiva
