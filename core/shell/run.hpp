#pragma once
// The program's entry: logging, the shell with its plugins, the shared state and the dispatcher.

namespace tessiva {

struct ShellApp;

// Runs the application until its window closes. On a start-up failure it writes the reason to
// standard error and ends the process with status 101.
void run();

// The shell's setup hook: registers one empty AppState as the shared state. Never fails.
bool setup_app(ShellApp& app);

}  // namespace tessiva
