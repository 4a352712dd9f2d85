#pragma once
// Start-up used until the real setup and shell are wired in: the headless desktop runs and
// the helper ends (exit code 0) when standard input closes or on SIGINT or SIGTERM.
#include "platform/desktop.h"

namespace mirovane {

SetupHandler stand_in_setup();

}  // namespace mirovane
