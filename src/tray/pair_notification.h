#pragma once
// The pair-request notification: "<name> wants to pair" with a fixed body, raised once per
// request. The notification service's call blocks, so requests are shown one after another
// on a thread of their own, started with the first request, and the phone session never
// waits for them.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/unbounded_queue.h"
#include "platform/notifier.h"

namespace mirovane {

inline constexpr std::string_view kPairRequestBody = "Open Mirovane in the system tray to allow or deny.";

// `name` as the pending request stores it (already cut to 60 characters); plain text.
std::string pair_request_title(std::string_view name);

class PairNotifications {
public:
    explicit PairNotifications(std::shared_ptr<Notifier> notifier);
    // The thread ends once the requests queued by then are shown.
    ~PairNotifications();
    PairNotifications(const PairNotifications&) = delete;
    PairNotifications& operator=(const PairNotifications&) = delete;

    // Any thread; returns at once. A notification that cannot be shown changes nothing.
    void notify(std::string_view name);

private:
    std::shared_ptr<Notifier> notifier_;
    std::mutex mutex_;
    std::optional<UnboundedSender<std::string>> titles_;
};

}  // namespace mirovane
