#pragma once
// What the peripheral reports to its owner, one event at a time on a queue whose sending
// end the owner hands in when it opens the peripheral. Reads and writes carry a one-shot
// responder; a responder dropped unanswered is answered as an unlikely error.
//
// The queue is fair between centrals (fair_lanes.h): what a central reports waits in its
// own lane, the owner takes from the lanes in turn, and a central whose requests pile up
// beyond kEventLimits is cut (CentralCut) instead of holding up the others.
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ble_peripheral/fair_queue.h"
#include "ble_peripheral/gatt.h"
#include "core/oneshot.h"

namespace ble_peripheral {

enum class RequestStatus : std::uint8_t {
    Success,
    InvalidHandle,
    RequestNotSupported,
    InvalidOffset,
    UnlikelyError,
};

// The ATT error code a non-success status is answered with (0 for Success).
std::uint8_t att_error(RequestStatus status);

struct PeripheralRequest {
    std::string client;  // the central's id; compared as exact text
    Uuid service{};
    Uuid characteristic{};
};

struct ReadResponse {
    Bytes value;
    RequestStatus status = RequestStatus::Success;
};

struct WriteResponse {
    RequestStatus status = RequestStatus::Success;
};

struct StateUpdate {
    bool is_powered = false;
};

struct SubscriptionUpdate {
    PeripheralRequest request;
    bool subscribed = false;  // false: the central left
};

struct ReadRequest {
    PeripheralRequest request;
    std::uint64_t offset = 0;
    mirovane::OneshotSender<ReadResponse> responder;
};

struct WriteRequest {
    PeripheralRequest request;
    Bytes value;
    std::uint64_t offset = 0;
    mirovane::OneshotSender<WriteResponse> responder;
};

// A central's requests piled up beyond what may wait for the owner (it wrote faster
// than the owner takes, for long enough): everything of it that waited was dropped.
struct CentralCut {
    std::string client;
};

// The system took the advertisement back on its own (nothing is advertised any more).
struct AdvertisingReleased {};

using PeripheralEvent =
    std::variant<StateUpdate, SubscriptionUpdate, ReadRequest, WriteRequest, CentralCut, AdvertisingReleased>;

// What may wait for the owner: per central 1024 events holding 256 KiB of written values,
// for all centrals together 4096 events and 1 MiB. A phone's burst of several hundred
// writes (a long text at the smallest MTU) fits while the owner is busy; the memory held
// stays bounded (the benchmark bench/ble measures it).
inline constexpr FairLimits kEventLimits{1024, 256 * 1024, 4096, 1024 * 1024};

// The lanes of the owner's queue: the central's own for what a central did, the system's
// for the radio and the advertisement.
struct EventLanes {
    static std::optional<std::string> lane(const PeripheralEvent& event) {
        if (auto* e = std::get_if<SubscriptionUpdate>(&event)) return e->request.client;
        if (auto* e = std::get_if<ReadRequest>(&event)) return e->request.client;
        if (auto* e = std::get_if<WriteRequest>(&event)) return e->request.client;
        if (auto* e = std::get_if<CentralCut>(&event)) return e->client;
        return std::nullopt;
    }
    static std::size_t bytes(const PeripheralEvent& event) {
        auto* write = std::get_if<WriteRequest>(&event);
        return write ? write->value.size() : 0;
    }
    static PeripheralEvent cut(const std::string& lane) { return CentralCut{lane}; }
};

using EventSender = FairSender<PeripheralEvent, EventLanes>;
using EventReceiver = FairReceiver<PeripheralEvent, EventLanes>;

inline std::pair<EventSender, EventReceiver> make_event_queue(FairLimits limits = kEventLimits) {
    return make_fair_queue<PeripheralEvent, EventLanes>(limits);
}

}  // namespace ble_peripheral
