/*
 * Groups interface entries into links by index. Entries that are down, not running, non-multicast,
 * loopback or unindexed are skipped; each remaining entry adds its address to the first link of
 * its index.
 */
#include "discovery/links.h"

#include <algorithm>

namespace mirovane {

std::vector<MdnsLink> mdns_links(const std::vector<NetInterface>& interfaces) {
    std::vector<MdnsLink> out;
    for (const auto& i : interfaces) {
        if (!i.up || !i.running || !i.multicast || i.loopback || i.index <= 0) continue;
        auto link = std::find_if(out.begin(), out.end(), [&](const MdnsLink& l) { return l.index == i.index; });
        if (link == out.end()) link = out.insert(out.end(), MdnsLink{i.index, {}});
        // Without a peer, 0 stands for no point-to-point peer.
        link->addresses.push_back(LinkAddress{i.address.to_uint(), i.prefix_len, i.peer ? i.peer->to_uint() : 0});
    }
    return out;
}

}  // namespace mirovane
