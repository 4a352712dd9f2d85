#pragma once
// The one contract between a phone transport and a phone session: whole protocol
// messages in each direction, at most 64 queued per direction, never split or merged.
#include <string>
#include <string_view>
#include <utility>

#include "core/async_queue.h"

namespace mirovane {

inline constexpr std::size_t kPipeCapacity = 64;

using PipeSender = QueueSender<std::string>;
using PipeReceiver = QueueReceiver<std::string>;

inline std::pair<PipeSender, PipeReceiver> pipe_queue() { return make_async_queue<std::string>(kPipeCapacity); }

struct SessionPipe {
    std::string_view via;     // "wifi" or "bluetooth"
    PipeReceiver inbound;     // messages from the phone
    PipeSender outbound;      // messages to the phone
};

}  // namespace mirovane
