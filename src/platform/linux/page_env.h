#pragma once
// Environment variables that only the popover's web view wants. The helper sets them for its
// own WebKit processes (which read them from its environment), and takes them out of the
// environment of every program it starts, so an app opened from a phone runs as the user's
// session has it.
#include <gio/gio.h>

namespace mirovane {

// Sets each variable the user has not set. Call before any thread that could read the
// environment starts.
void set_page_environment();

// Removes from `context` the variables the helper set; the user's own stay.
void keep_page_environment_out(GAppLaunchContext* context);

}  // namespace mirovane
