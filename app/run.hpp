#pragma once
// The program's entry, the composition root: logging, the window with its plugins, the shared
// state and the dispatcher wired to the window's command channel.

namespace tessiva {

// Runs the application until its window closes. On a start-up failure it writes the reason to
// standard error and ends the process with status 101.
void run();

}  // namespace tessiva
