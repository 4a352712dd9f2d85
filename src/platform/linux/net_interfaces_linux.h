#pragma once
// The interfaces and routes as Linux shows them.
#include <memory>

#include "platform/net_interfaces.h"

namespace mirovane {

// The running system's backend (Linux: getifaddrs, /sys/class/net, /proc/net/route).
// Defined by the platform backend library mirovane_net_interfaces_linux.
std::unique_ptr<NetInterfaces> make_system_net_interfaces();

}  // namespace mirovane
