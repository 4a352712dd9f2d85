#pragma once
// Tells a service when the computer's network links, their IPv4 addresses or routes change,
// so it can look at the interfaces again: a network that comes up after start, a cable
// plugged in, an address or a default route that changes.
#include <memory>

namespace mirovane {

class NetWatch {
public:
    virtual ~NetWatch() = default;
};

}  // namespace mirovane
