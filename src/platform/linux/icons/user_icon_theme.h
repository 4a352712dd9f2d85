#pragma once
// The icon theme the user chose, for icon themes of our own on drawing threads (a theme
// object without a screen would otherwise search only GTK's fallback themes).
#include <gio/gio.h>

#include <string>

namespace mirovane {

// The screen's theme when GTK runs with a display in this process (read on GTK's own
// thread, and followed there as it changes); without one, the desktop's settings: the
// GNOME interface settings when their schema is installed (as GTK itself does on Wayland),
// else GTK's settings files, else GTK's default. `interface` is a GSettings of
// org.gnome.desktop.interface made on the calling thread, or null. Blocking; any thread.
std::string user_icon_theme(GSettings* interface);

// A GSettings of org.gnome.desktop.interface, or null when its schema is not installed.
GSettings* gnome_interface_settings();

}  // namespace mirovane
