#pragma once
// Which of the computer's interfaces multicast DNS works on.
#include <vector>

#include "discovery/mdns_engine.h"
#include "platform/net_interfaces.h"

namespace mirovane {

// Interfaces that are up, running and multicast-capable, not loopback, with an index and at
// least one IPv4 address: one link per index, in the order first listed, with its addresses
// in list order.
std::vector<MdnsLink> mdns_links(const std::vector<NetInterface>& interfaces);

}  // namespace mirovane
