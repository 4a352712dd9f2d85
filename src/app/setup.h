#pragma once
// The setup handler: creates the helper's shared records, registers them as managed state
// and starts every service, in a fixed order (see setup.cpp). Runs once, on the
// event-loop thread, without waiting for anything it starts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/runtime.h"
#include "ble_peripheral/peripheral.h"
#include "commands/app_handle.h"
#include "core/result.h"
#include "input/input_worker.h"
#include "platform/apps.h"
#include "platform/audio_output.h"
#include "platform/autostart.h"
#include "desktop/desktop.h"
#include "platform/helper_activation.h"
#include "platform/media_players.h"
#include "platform/pair_prompt.h"
#include "platform/secret_store.h"
#include "platform/tray.h"
#include "platform/volume.h"
#include "state/host_info.h"
#include "state/identity_store.h"
#include "updates/site_updater.h"

namespace mirovane {

struct SetupOptions {
    // In place of the XDG data folder (test host).
    std::optional<std::filesystem::path> data_dir;
    std::uint16_t port = kHelperPort;           // 0: any free port (tests)
    bool announce = true;                       // multicast DNS
    std::chrono::milliseconds first_show_delay{1500};

    std::shared_ptr<NetInterfaces> net;
    std::shared_ptr<SecretStore> secrets;
    // Whether the key store may show its unlock prompt (the desktop shell: there is a
    // display for it). Without one a locked key ends the start at once.
    bool key_store_may_prompt = false;
    // How long a store that cannot be reached is waited for while phones are paired.
    std::chrono::milliseconds key_store_patience = kKeyStorePatience;
    // How later starts reach this helper (see single_instance.h): once set up, they show
    // the popover.
    std::shared_ptr<HelperActivation> activation;
    std::shared_ptr<PairPrompt> pair_prompt;
    // The tray icon; without one (the console shell) there is no tray step.
    std::shared_ptr<Tray> tray;
    std::shared_ptr<Volume> volume;
    std::shared_ptr<Apps> apps;
    // What the media watcher reads; a source left empty stays absent from the state.
    std::shared_ptr<AudioOutput> audio;
    std::shared_ptr<MediaPlayers> players;
    // The start-at-login service that the shell hands the desktop framework.
    std::shared_ptr<Autostart> autostart;
    // Body of the input thread; the default runs input_worker with `make_injector`.
    std::function<void(InputReceiver)> input_thread;
    std::function<std::unique_ptr<InputInjector>()> make_injector;
    // Checks the crash log and says whether Bluetooth must start switched off.
    std::function<bool()> check_crash_log;
    // Opens the Bluetooth peripheral; the system Bluetooth daemon when empty, on
    // `bluetooth_bus` when given (tests), else on the system bus.
    ble_peripheral::PeripheralOpener ble_opener;
    std::optional<std::string> bluetooth_bus;
    // One standard-error line, without its newline.
    std::function<void(std::string_view)> log;
    // Told the WebSocket port once the server listens.
    std::function<void(std::uint16_t)> on_listening;
    // Tests only: adjusts the update service's settings (site, key, trusted test CA).
    std::function<void(SiteUpdaterSettings&)> test_updater_settings;
};

enum class SetupEnd {
    Started,  // every step ran
    Exiting,  // setup stopped early and the desktop has been asked to exit: a stop signal
              // came while it waited, or the identity key cannot be had without cutting off
              // paired phones (exit code 1, after one line saying so)
};

// `app` is the handle that the command handler shares; setup fills its runtime, services
// and managed state (and registers the same values with the desktop framework).
Result<SetupEnd> setup(DesktopApp& desktop, const AppHandle& app, SharedRuntime& runtime, SetupOptions options);

}  // namespace mirovane
