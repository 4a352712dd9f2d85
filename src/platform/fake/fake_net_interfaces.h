/*
 * Keeps an interface table and a route answer behind one mutex, hands back copies of them, and
 * counts each query so a test can check how often callers asked.
 */
#pragma once
// In-process stand-in for the system's interface list: tests set the table and the
// route answer, and count the queries.
#include <mutex>
#include <utility>

#include "platform/net_interfaces.h"

namespace mirovane {

class FakeNetInterfaces : public NetInterfaces {
public:
    FakeNetInterfaces() = default;
    // Needs no lock, since no other thread can reach the object while it is being built.
    FakeNetInterfaces(std::vector<NetInterface> interfaces, std::optional<Ipv4> route)
        : interfaces_(std::move(interfaces)), route_(route) {}

    void set(std::vector<NetInterface> interfaces, std::optional<Ipv4> route) {
        std::lock_guard lock(mutex_);
        interfaces_ = std::move(interfaces);
        route_ = route;
    }

    std::vector<NetInterface> ipv4_interfaces() override {
        std::lock_guard lock(mutex_);
        ++interface_queries_;
        return interfaces_;
    }
    // Ignores the destination and port, so every route query gets the same answer until set is
    // called again.
    std::optional<Ipv4> route_source(Ipv4, std::uint16_t) override {
        std::lock_guard lock(mutex_);
        ++route_queries_;
        return route_;
    }

    // The counters are read under the same mutex that guards the queries, so a test thread sees
    // counts that match the calls that have finished.
    int interface_queries() const { std::lock_guard lock(mutex_); return interface_queries_; }
    int route_queries() const { std::lock_guard lock(mutex_); return route_queries_; }

private:
    mutable std::mutex mutex_;
    std::vector<NetInterface> interfaces_;
    std::optional<Ipv4> route_;
    int interface_queries_ = 0;
    int route_queries_ = 0;
};

}  // namespace mirovane
