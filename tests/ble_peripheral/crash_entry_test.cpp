// A broken invariant inside the peripheral layer leaves a crash-log entry that the next
// start recognises, so Bluetooth then starts switched off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "ble_peripheral/error.h"
#include "startup/crash_log.h"

namespace ble_peripheral {
namespace {

TEST(PeripheralCrash, APanicInTheLayerNamesItInTheCrashLog) {
    const auto state = std::filesystem::temp_directory_path() / ("mirovane-ble-crash-" + std::to_string(::getpid()));
    std::filesystem::remove_all(state);
    const char* before = std::getenv("XDG_STATE_HOME");
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    mirovane::install_panic_hook();

    PResult<bool> failed = layer_error("no Bluetooth adapter");
    bool panicked = false;
    try {
        (void)failed.value();
    } catch (const mirovane::Panic&) {
        panicked = true;
    }
    ASSERT_TRUE(panicked);
    auto log = mirovane::crash_log_path();
    ASSERT_TRUE(log);
    EXPECT_TRUE(mirovane::check_crash_log_at(*log));
    std::filesystem::remove_all(state);
    if (kept) ::setenv("XDG_STATE_HOME", kept->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace ble_peripheral
