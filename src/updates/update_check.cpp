/*
 * Turns manual-check state into the page's text and runs checks that stamp `last_check` before
 * asking the updater and store its answer afterwards, taking each lock separately.
 */
#include "updates/update_check.h"

namespace mirovane {

std::string update_check_text(UpdateCheck check, std::optional<WallTime> stored, WallTime now) {
    switch (check) {
    case UpdateCheck::Checking:
        return "checking";
    case UpdateCheck::Latest:
    case UpdateCheck::Failed: {
        if (!stored) return "idle";
        const auto age = now - *stored;
        // Stored at 12:00:00: "latest" until 12:00:59, "idle" from 12:01:00, and "idle" at once if
        // now is earlier than the stamp.
        if (age < WallTime::duration::zero() || age >= std::chrono::seconds(60)) return "idle";
        return check == UpdateCheck::Latest ? "latest" : "failed";
    }
    case UpdateCheck::Idle:
        break;
    }
    return "idle";
}

boost::asio::awaitable<Result<bool>> run_update_check(Updates& updates, Updater& updater) {
    {
        std::lock_guard lock(updates.last_check_mutex);
        // Stamped before the check, so a slow or failed check still counts as the latest for
        // update_check_due.
        updates.last_check = std::chrono::system_clock::now();
    }
    auto found = co_await updater.check();
    if (!found) co_return err(found.error());
    const bool has_update = found->has_value();
    {
        std::lock_guard lock(updates.update_mutex);
        // An empty optional is stored as well, clearing an update found earlier.
        updates.update = std::move(*found);
    }
    co_return has_update;
}

boost::asio::awaitable<void> check_now_task(Updates& updates, Updater& updater) {
    auto outcome = co_await run_update_check(updates, updater);
    // A found update is recorded as Idle, not as a separate state.
    const UpdateCheck check = !outcome ? UpdateCheck::Failed : (*outcome ? UpdateCheck::Idle : UpdateCheck::Latest);
    std::lock_guard lock(updates.manual_mutex);
    updates.manual_check = {check, std::chrono::system_clock::now()};
}

}  // namespace mirovane
