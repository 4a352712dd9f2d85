// The helper. Until the tray and popover window exist, the desktop side is the console
// shell: page commands on standard input, answers and notices on standard output.
#include <memory>

#include "app/stand_ins.h"
#include "console/console_shell.h"
#include "platform/input_injector.h"
#include "platform/secret_store.h"
#include "startup/crash_log.h"
#include "startup/program.h"

int main() {
    mirovane::exit_with([] {
        mirovane::SetupOptions options;
        options.secrets = mirovane::make_system_secret_store();
        options.make_injector = [] { return mirovane::make_x11_input_injector(); };
        options.volume = std::make_shared<mirovane::StandInVolume>();
        options.apps = std::make_shared<mirovane::StandInApps>();
        options.check_crash_log = [] { return mirovane::check_crash_log(); };
        // Started without a terminal, standard input ends at once: only "quit" ends it.
        return mirovane::run_console(std::move(options), mirovane::EndOfInput::KeepRunning);
    });
}
