#pragma once
// What the update checks found and the state of the latest manual check. Created once by
// main; every field has its own lock, and no two are ever held together.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/result.h"
#include "platform/updater.h"

namespace mirovane {

enum class UpdateCheck : std::uint8_t { Checking = 0, Latest = 1, Failed = 2, Idle = 255 };

using WallTime = std::chrono::system_clock::time_point;

struct Updates {
    std::mutex update_mutex;
    std::optional<UpdateRelease> update;
    std::mutex last_check_mutex;
    std::optional<WallTime> last_check;
    std::mutex manual_mutex;
    std::pair<UpdateCheck, std::optional<WallTime>> manual_check{UpdateCheck::Idle, std::nullopt};
    std::atomic<bool> installing{false};
};

// "checking" however old; "latest"/"failed" for 60 s after they were stored (not when the
// clock went back); "idle" otherwise.
std::string update_check_text(UpdateCheck check, std::optional<WallTime> stored, WallTime now);

// One check: stamps `last_check`, and on success replaces `update` (none clears it).
// True when a newer release was found.
boost::asio::awaitable<Result<bool>> run_update_check(Updates& updates, Updater& updater);

// The page's manual check: records Latest, Failed or Idle (an update was found).
boost::asio::awaitable<void> check_now_task(Updates& updates, Updater& updater);

}  // namespace mirovane
