#pragma once
// Bounds the writes of each central that wait for the owner to take them. The system may
// acknowledge a write without response before the layer has passed it on, so a central
// can write far faster than the owner reads; each waiting write holds its value and the
// system's call. Beyond the bound a write is dropped and only its head is kept (distinct
// heads, a few of them), and the owner is told of the loss, in order, before any later
// write of that central is passed on.
//
// One thread uses it (the layer's loop); it holds no lock.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ble_peripheral/events.h"

namespace ble_peripheral {

inline constexpr std::size_t kMaxWaitingWrites = 64;  // per central
inline constexpr std::size_t kMaxDroppedHeads = 16;   // per report

class WriteBacklog {
public:
    explicit WriteBacklog(std::size_t per_central = kMaxWaitingWrites) : limit_(per_central) {}

    // A write of `request.client` arrives. True: it may wait for the owner (counted until
    // taken()); false: it is dropped and remembered for the next report.
    bool admit(const PeripheralRequest& request, std::span<const std::uint8_t> value);
    // The owner's queue took one waiting write of `client` (or it was given up).
    void taken(const std::string& client);
    // What the central lost, once it is below its bound again: taken out, to be passed
    // on before its next write.
    std::optional<WritesDropped> report(const std::string& client);

    std::size_t waiting() const { return waiting_; }
    // Writes were dropped since the last call, and nothing waits any more: the moment a
    // burst has drained.
    bool drained_after_drops();

private:
    struct Central {
        std::size_t waiting = 0;
        std::optional<WritesDropped> dropped;
    };
    std::size_t limit_;
    std::size_t waiting_ = 0;
    bool dropped_since_drain_ = false;
    std::map<std::string, Central> centrals_;
};

}  // namespace ble_peripheral
