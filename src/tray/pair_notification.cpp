#include "tray/pair_notification.h"

#include <system_error>
#include <thread>

#include "core/panic.h"

namespace mirovane {
namespace {

// Detached: the thread holds what it uses and ends once the last sender is gone.
UnboundedSender<std::string> start_worker(std::shared_ptr<Notifier> notifier) {
    auto [tx, rx] = make_unbounded<std::string>();
    try {
        std::thread([notifier = std::move(notifier), rx = std::move(rx)]() mutable {
            run_guarded([&] {
                while (auto title = rx.recv()) (void)notifier->show(*title, std::string(kPairRequestBody));
            });
        }).detach();
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
    return std::move(tx);
}

}  // namespace

std::string pair_request_title(std::string_view name) {
    std::string title(name);
    title += " wants to pair";
    return title;
}

PairNotifications::PairNotifications(std::shared_ptr<Notifier> notifier)
    : titles_(start_worker(std::move(notifier))) {}

PairNotifications::~PairNotifications() = default;

void PairNotifications::notify(std::string_view name) { titles_.send(pair_request_title(name)); }

}  // namespace mirovane
