#pragma once
// The multicast DNS responder: a UDP socket on 0.0.0.0:5353 (shared with other responders
// through SO_REUSEADDR/SO_REUSEPORT), joined to 224.0.0.251 on every multicast-capable IPv4
// interface that is up and running, run by a thread of its own. Interfaces are joined and
// left as they come and go, and each new one hears the services announced. Queries are
// answered on the interface they came in on, from sources on that link only, with IP TTL
// 255. The handle may be used from any thread.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "discovery/mdns_engine.h"

namespace mirovane {

class MdnsResponder {
public:
    virtual ~MdnsResponder() = default;

    // Starts the thread; fails with a short text when the socket cannot be bound. No network
    // need be up yet. `port` is for tests (5353 otherwise).
    static Result<std::shared_ptr<MdnsResponder>> start(std::uint16_t port = kMdnsPort);

    // Registers and announces; registering the same full name again re-announces it.
    virtual Result<void> register_service(const ServiceInfo& info) = 0;
    // Withdraws with goodbye packets; an unknown name is an error.
    virtual Result<void> unregister(std::string_view full_name) = 0;
    // Says goodbye for every registered service on every interface and waits (at most a
    // second) until the packets are out; the services are then unregistered. For the exit.
    virtual void withdraw_all() = 0;
};

}  // namespace mirovane
