#include "server/watched_net.h"

#include <boost/asio/post.hpp>

namespace mirovane {

WatchedNetInterfaces::WatchedNetInterfaces(std::shared_ptr<NetInterfaces> system,
                                           boost::asio::any_io_executor executor, MakeWatch make_watch)
    : system_(std::move(system)), executor_(std::move(executor)) {
    watch_ = make_watch(executor_, [changed = changed_] { changed->store(true); });
}

WatchedNetInterfaces::~WatchedNetInterfaces() {
    if (watch_) boost::asio::post(executor_, [watch = std::shared_ptr<NetWatch>(std::move(watch_))] {});
}

std::vector<NetInterface> WatchedNetInterfaces::ipv4_interfaces() {
    if (!watch_) return system_->ipv4_interfaces();
    std::lock_guard lock(mutex_);
    // Cleared before the read: a change told during the read makes the next call read again.
    // An empty list is a failed read (there is always loopback) and is not kept.
    if (changed_->exchange(false) || last_.empty()) last_ = system_->ipv4_interfaces();
    return last_;
}

}  // namespace mirovane
