// The helper. With an X display it runs the desktop shell: the popover window with the
// embedded page. Without one it runs the console shell: page commands on standard input,
// answers and notices on standard output; every other service is the same.
#include <cstdio>
#include <memory>

#include "app/single_instance.h"
#include "apps/app_service.h"
#include "console/console_shell.h"
#include "core/stderr_line.h"
#include "desktop_shell/desktop_shell.h"
#include "media/endpoint_volume.h"
#include "platform/app_icons.h"
#include "platform/audio_output.h"
#include "platform/autostart.h"
#include "platform/desktop_apps.h"
#include "platform/helper_activation.h"
#include "input/input_worker.h"
#include "platform/input_injector.h"
#include "platform/linux/apps_gio.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/glib/bus_connect.h"
#include "platform/linux/helper_activation_dbus.h"
#include "platform/linux/icons/app_icons_gtk.h"
#include "platform/linux/input_choice.h"
#include "platform/linux/media_mpris.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/linux/volume_pulse.h"
#include "platform/linux/x11/input_x11.h"
#include "platform/media_players.h"
#include "platform/secret_store.h"
#include "startup/crash_log.h"
#include "core/open_files.h"
#include "startup/program.h"
#include "core/shutdown.h"
#include "updates/update_trial.h"

int main() {
    mirovane::raise_open_files_limit();
    mirovane::watch_exit_signals();
    // Stopped by the user, an updated helper is kept: only a crash or a failed start sends it back.
    mirovane::keep_update_on_chosen_exit();
    // Keycodes a crashed run left borrowed go back before anything types.
    mirovane::reclaim_x11_keycodes();
    mirovane::exit_with([] {
        // Before the shell, the keyring or the input choice reach for it.
        if (auto why = mirovane::leave_out_silent_session_bus())
            mirovane::stderr_line("session bus unavailable: " + *why + "; running without it");
        // One helper per user: a later start shows the running one's window and ends.
        auto activation = mirovane::make_dbus_helper_activation();
        if (auto ended = mirovane::claim_helper_instance(activation, mirovane::stderr_line)) return *ended;
        mirovane::SetupOptions options;
        options.activation = activation;
        options.secrets = mirovane::make_system_secret_store();
        // Chosen once, said on standard error; the injector is made at the first command.
        options.make_injector = [backend = mirovane::choose_input_backend_here().backend] {
            mirovane::PortalInputOptions portal;
            portal.skipped = mirovane::report_input_error;
            return mirovane::make_input_injector(backend, std::move(portal));
        };
        options.audio = mirovane::make_pulse_audio_output();
        options.players = mirovane::make_mpris_players();
        options.volume = std::make_shared<mirovane::EndpointVolume>(options.audio);
        options.apps = std::make_shared<mirovane::apps::AppService>(mirovane::make_gio_desktop_apps(),
                                                                    mirovane::make_gtk_app_icons());
        options.autostart = mirovane::make_xdg_autostart();
        options.check_crash_log = [] { return mirovane::check_crash_log(); };
        if (mirovane::desktop_shell_available()) return mirovane::run_desktop(std::move(options));
        std::fputs("no X display: running the console shell (page commands as JSON lines on standard input)\n",
                   stderr);
        std::fflush(stderr);
        // Started without a terminal, standard input ends at once: only "quit" ends it.
        return mirovane::run_console(std::move(options), mirovane::EndOfInput::KeepRunning);
    });
}
