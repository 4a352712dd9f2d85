#pragma once
// The pair-request notification: "<name> wants to pair" with a fixed body, raised once per
// request. The notification service's call blocks up to its short time limit, so each
// request is shown on a thread of its own: a slow or absent server delays no other
// notification, and the phone session never waits for any.
#include <memory>
#include <string>
#include <string_view>

#include "platform/notifier.h"

namespace mirovane {

inline constexpr std::string_view kPairRequestBody = "Open Mirovane in the system tray to allow or deny.";

// `name` as the pending request stores it (already cut to 60 characters); plain text.
std::string pair_request_title(std::string_view name);

class PairNotifications {
public:
    explicit PairNotifications(std::shared_ptr<Notifier> notifier);
    PairNotifications(const PairNotifications&) = delete;
    PairNotifications& operator=(const PairNotifications&) = delete;

    // Any thread; returns at once. A notification that cannot be shown changes nothing.
    void notify(std::string_view name);

private:
    std::shared_ptr<Notifier> notifier_;
};

}  // namespace mirovane
