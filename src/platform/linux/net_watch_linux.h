#pragma once
// The network watch over rtnetlink.
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "platform/net_watch.h"

namespace mirovane {

// Calls `changed` on `executor` after each batch of changes until the watch is dropped
// (drop it on that executor's thread, or after its io_context has stopped). Null when the
// system gives no such notice; the caller then looks again from time to time.
// Linux: rtnetlink, link, IPv4 address and IPv4 route groups.
std::unique_ptr<NetWatch> make_system_net_watch(boost::asio::any_io_executor executor, std::function<void()> changed);

}  // namespace mirovane
