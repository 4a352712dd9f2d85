#pragma once
// The pair prompt of a desktop: the popover beside the tray icon and the pair-request
// notification. Any thread; neither call waits.
#include <memory>

#include "platform/notifier.h"
#include "platform/pair_prompt.h"
#include "platform/popover_window.h"
#include "tray/pair_notification.h"

namespace mirovane {

class DesktopPairPrompt : public PairPrompt {
public:
    DesktopPairPrompt(std::shared_ptr<Popover> popover, std::shared_ptr<Notifier> notifier)
        : popover_(std::move(popover)), notifications_(std::move(notifier)) {}
    void show_near_tray() override { popover_->show_near_tray(); }
    void notify_pair_request(const std::string& name) override { notifications_.notify(name); }

private:
    std::shared_ptr<Popover> popover_;
    PairNotifications notifications_;
};

}  // namespace mirovane
