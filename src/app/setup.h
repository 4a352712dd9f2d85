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
#include "commands/app_handle.h"
#include "core/result.h"
#include "input/input_worker.h"
#include "platform/apps.h"
#include "platform/desktop.h"
#include "platform/pair_prompt.h"
#include "platform/secret_store.h"
#include "platform/volume.h"
#include "state/host_info.h"

namespace mirovane {

struct SetupOptions {
    // In place of the XDG data folder (test host).
    std::optional<std::filesystem::path> data_dir;
    std::uint16_t port = kHelperPort;           // 0: any free port (tests)
    bool announce = true;                       // multicast DNS
    std::chrono::milliseconds first_show_delay{1500};

    std::shared_ptr<NetInterfaces> net;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<PairPrompt> pair_prompt;
    std::shared_ptr<Volume> volume;
    std::shared_ptr<Apps> apps;
    // Body of the input thread; the default runs input_worker with `make_injector`.
    std::function<void(InputReceiver)> input_thread;
    std::function<std::unique_ptr<InputInjector>()> make_injector;
    // Checks the crash log and says whether Bluetooth must start switched off.
    std::function<bool()> check_crash_log;
    // One standard-error line, without its newline.
    std::function<void(std::string_view)> log;
    // Told the WebSocket port once the server listens.
    std::function<void(std::uint16_t)> on_listening;
};

// `app` is the handle that the command handler shares; setup fills its runtime, services
// and managed state (and registers the same values with the desktop framework).
Result<void> setup(DesktopApp& desktop, const AppHandle& app, SharedRuntime& runtime, SetupOptions options);

}  // namespace mirovane
