#include "tray/pair_notification.h"

#include "core/thread.h"

namespace mirovane {

std::string pair_request_title(std::string_view name) {
    std::string title(name);
    title += " wants to pair";
    return title;
}

PairNotifications::PairNotifications(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}

void PairNotifications::notify(std::string_view name) {
    // Detached: the thread holds the notifier and ends once the server answered or the
    // call's time limit passed.
    spawn_thread([notifier = notifier_, title = pair_request_title(name)] {
        (void)notifier->show(title, std::string(kPairRequestBody));
    });
}

}  // namespace mirovane
