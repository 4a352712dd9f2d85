#pragma once
// What the peripheral reports to its owner, one event at a time on a bounded queue whose
// sending end the owner hands in when it opens the peripheral. Reads and writes carry a
// one-shot responder; a responder dropped unanswered is answered as an unlikely error.
#include <cstdint>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "ble_peripheral/gatt.h"
#include "core/async_queue.h"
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

// Writes the layer dropped instead of handing over, because too many writes of the same
// central were already waiting for the owner (see write_backlog.h). `heads` holds the
// first kDroppedHeadBytes of each distinct dropped value, enough for the owner to tell
// which of its streams lost data; `more` says that further ones went unrecorded.
inline constexpr std::size_t kDroppedHeadBytes = 5;
struct WritesDropped {
    PeripheralRequest request;
    std::vector<Bytes> heads;
    bool more = false;
};

// The system took the advertisement back on its own (nothing is advertised any more).
struct AdvertisingReleased {};

using PeripheralEvent =
    std::variant<StateUpdate, SubscriptionUpdate, ReadRequest, WriteRequest, WritesDropped, AdvertisingReleased>;
using EventSender = mirovane::QueueSender<PeripheralEvent>;
using EventReceiver = mirovane::QueueReceiver<PeripheralEvent>;

}  // namespace ble_peripheral
