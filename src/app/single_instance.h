#pragma once
// One helper per user: two helpers on one data folder would each rewrite the device file
// from their own memory (a phone removed through one comes back through the other), and
// each would show a tray icon and advertise over Bluetooth. The helper holds a lock on
// `helper.lock` in its data folder for the life of its process; a later start finds it
// held, asks the running helper to show its window, says so in one line and ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/helper_activation.h"

namespace mirovane {

inline constexpr std::string_view kInstanceLockName = "helper.lock";

// Takes the lock in `data_dir` (made when missing) for the life of the process and, when
// given, lets `activation` answer later starts (kept for the life of the process too):
// nothing then, the start goes on. When
// another helper holds the lock: asks it through `activation` to show its window, writes
// one line through `log` and answers the exit code this start ends with (0). A folder
// where no lock can be made leaves the start unguarded: it goes on.
std::optional<int> claim_helper_instance(const std::filesystem::path& data_dir,
                                         std::shared_ptr<HelperActivation> activation,
                                         const std::function<void(std::string_view)>& log);

// The same in the data folder the helper resolves; a start whose folder cannot be resolved
// goes on (setup ends it, saying why).
std::optional<int> claim_helper_instance(std::shared_ptr<HelperActivation> activation,
                                         const std::function<void(std::string_view)>& log);

}  // namespace mirovane
