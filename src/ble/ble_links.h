#pragma once
// The Bluetooth task's links: each has its own session (run with the label "bluetooth")
// and its own pump, which hands the session's texts to the task's outgoing queue. The
// task alone calls these, one at a time; a removed link's inbound queue ends, so its
// session ends without sending anything.
//
// A message for a session whose queue is full waits for room, and its central is held
// meanwhile (nothing more of it is taken, so its messages keep their order and its
// writes wait where they are counted); a session that has ended closes the link.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ble/link_table.h"
#include "core/async_queue.h"
#include "core/session_pipe.h"

namespace mirovane {

inline constexpr std::size_t kBleOutgoingCapacity = 128;

// One whole message from a link's session, waiting to be cut into notifications. It
// carries its link's identity, the id and the link's `seq`, so that a text still under
// way when its link ended never goes out on a later link that reuses the id.
struct BleOutgoing {
    std::uint32_t link_id = 0;
    std::uint64_t seq = 0;
    std::string text;
};
using OutgoingSender = QueueSender<BleOutgoing>;

using BleSessionRunner = std::function<boost::asio::awaitable<void>(SessionPipe)>;
using BleLog = std::function<void(std::string_view)>;
// Holds a central (true) or lets it go again (false): while held, none of its writes
// are taken.
using BleHold = std::function<void(const std::string& client, bool held)>;

// What a link holds towards its session: the only sender of the session's queue, and the
// wait of a message for which it had no room, given up when the link goes.
struct LinkInbound {
    explicit LinkInbound(PipeSender s) : sender(std::move(s)) {}
    LinkInbound(LinkInbound&&) noexcept = default;
    LinkInbound& operator=(LinkInbound&&) noexcept = default;
    ~LinkInbound() {
        if (waiting) waiting->emit(boost::asio::cancellation_type::all);
    }
    PipeSender sender;
    std::shared_ptr<boost::asio::cancellation_signal> waiting;
};

class BleLinks {
public:
    // Sessions and pumps run on `executor`; every pump shares `outgoing`. Waits for room
    // complete on `task`, the executor the owner calls from.
    BleLinks(boost::asio::any_io_executor executor, boost::asio::any_io_executor task, BleSessionRunner run_session,
             std::shared_ptr<OutgoingSender> outgoing, BleLog log, BleHold hold = {});

    // One write to the write characteristic of at least 5 bytes, from `client`.
    void take_frame(const std::string& client, std::span<const std::uint8_t> value);
    void drop_central(const std::string& client);
    // Ends every link of `client`, whose writes were cut on the way (it sent faster than
    // they were taken), with one line.
    void central_cut(const std::string& client);
    void drop_all() { table_.clear(); }
    // The link that a text from the pump of (`link_id`, `seq`) belongs to is still listed.
    bool current(std::uint32_t link_id, std::uint64_t seq) {
        const auto* link = table_.find(link_id);
        return link && link->seq == seq;
    }
    void remove(std::uint32_t link_id) { table_.remove(link_id); }

private:
    LinkInbound start_link(std::uint32_t link_id, std::uint64_t seq);
    void deliver_later(LinkTable<LinkInbound>::Link& link, std::uint32_t link_id, std::string text);
    void hold(const std::string& client, bool held);

    boost::asio::any_io_executor executor_;
    boost::asio::any_io_executor task_;
    BleSessionRunner run_session_;
    std::shared_ptr<OutgoingSender> outgoing_;
    BleLog log_;
    BleHold hold_;
    std::map<std::string, int> holds_;  // per central, the messages waiting for room
    // Completions of waits for room that find the links gone do nothing.
    std::shared_ptr<BleLinks*> alive_ = std::make_shared<BleLinks*>(this);
    LinkTable<LinkInbound> table_;  // last: a link that goes gives up its wait first
};

// A link's pump: each text of the session to `outgoing` (waiting while it is full), until
// the session's queue ends or the task is gone.
boost::asio::awaitable<void> ble_link_pump(PipeReceiver outbound, std::shared_ptr<OutgoingSender> outgoing,
                                           std::uint32_t link_id, std::uint64_t seq);

}  // namespace mirovane
