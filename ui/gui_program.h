// The dialog program: the shared start-up, then the main dialog.
#pragma once

// Whether a display can be reached: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM is set (to a non-empty value).
bool gui_display_available();

// Runs morvadel-gui; returns the process exit status. Without a display it
// says so on stderr and returns 2.
int run_morvadel_gui(int argc, char** argv);
