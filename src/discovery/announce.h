#pragma once
// The helper's service announcement: "_mirovane._tcp.local.", named after the computer,
// pointing at the WebSocket port. `Discovery` keeps the responder and the description so
// that the Wi-Fi switch can withdraw and renew it.
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "discovery/mdns_responder.h"
#include "state/host_info.h"

namespace mirovane {

inline constexpr std::string_view kServiceType = "_mirovane._tcp.local.";

// Every character (code point) other than an ASCII letter or digit becomes one "-", then
// "-mirovane.local." follows: "Study PC" -> "Study-PC-mirovane.local.". A long name keeps
// its first 54 characters, so that the label fits DNS's 63 bytes.
std::string mdns_host_name(std::string_view computer_name);

// The description for this computer: instance = host.name (cut to 63 bytes on a character
// boundary), os=linux, v=1, TTLs 120/4500.
ServiceInfo service_info_for(const HostInfo& host);

struct Discovery {
    std::shared_ptr<MdnsResponder> daemon;
    ServiceInfo info;

    Result<void> withdraw() const { return daemon->unregister(info.full_name()); }
    Result<void> renew() const { return daemon->register_service(info); }
};

// Starts a responder and registers the service. The caller reports a failure as
// "network discovery unavailable: {}".
Result<Discovery> announce_service(const HostInfo& host, std::uint16_t mdns_port = kMdnsPort);

}  // namespace mirovane
