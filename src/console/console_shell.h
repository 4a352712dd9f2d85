#pragma once
// The helper behind a headless desktop, driven over standard input and output: page
// commands come in as JSON lines ({"tag":T,"cmd":NAME,"args":{...}}), answers and what
// the desktop would show go out as JSON lines. The real setup and services run behind
// it; the caller chooses the platform services.
#include "app/setup.h"

namespace mirovane {

enum class EndOfInput {
    Exit,        // the end of standard input ends the program with code 0 (test host)
    KeepRunning  // only "quit" ends it (a helper started without a terminal)
};

// Runs the whole program; returns its exit code. The popover and the pair prompt are
// printed as events, whatever `setup_options` says.
int run_console(SetupOptions setup_options, EndOfInput end_of_input);

}  // namespace mirovane
