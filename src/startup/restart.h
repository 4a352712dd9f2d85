#pragma once
// Starting the helper again after an update replaced its executable. The restart rides on
// the one exit path: the event loop ends, the shutdown steps give back what was borrowed,
// and then, in place of ending, the process becomes the new executable (same process id,
// same arguments, standard streams kept; every other descriptor is closed, so the port
// and the desktop's resources are free for the new program).
#include "core/own_executable.h"

namespace mirovane {

// Asks `exit_with` to start own_executable() again after the shutdown steps. Any thread.
void restart_after_exit();

// Called by `exit_with` after the shutdown steps. Returns only when no restart was asked
// for or the new program could not be started (one line on standard error says why).
void restart_if_requested();

}  // namespace mirovane
