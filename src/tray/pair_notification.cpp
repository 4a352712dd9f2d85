#include "tray/pair_notification.h"

#include "core/thread.h"

namespace mirovane {
namespace {

// Detached: the thread holds what it uses and ends once the last sender is gone.
UnboundedSender<std::string> start_worker(std::shared_ptr<Notifier> notifier) {
    auto [tx, rx] = make_unbounded<std::string>();
    spawn_thread([notifier = std::move(notifier), rx = std::move(rx)]() mutable {
        while (auto title = rx.recv()) (void)notifier->show(*title, std::string(kPairRequestBody));
    });
    return std::move(tx);
}

}  // namespace

std::string pair_request_title(std::string_view name) {
    std::string title(name);
    title += " wants to pair";
    return title;
}

PairNotifications::PairNotifications(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}

PairNotifications::~PairNotifications() = default;

void PairNotifications::notify(std::string_view name) {
    std::lock_guard lock(mutex_);
    // Started with the first request: by then the program runs with its crash reporting.
    if (!titles_) titles_ = start_worker(notifier_);
    titles_->send(pair_request_title(name));
}

}  // namespace mirovane
