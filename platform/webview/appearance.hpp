#pragma once
// Keeps the window's light or dark look in step with the desktop's preference.

namespace tessiva {

// Reads the desktop's colour-scheme preference (when a settings portal runs) and follows its
// changes; without a portal the toolkit's own theme choice stands. Main thread, after gtk_init.
void follow_system_appearance();

}  // namespace tessiva
