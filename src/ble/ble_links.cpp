/*
 * Connects frames that Bluetooth clients write to per-link sessions. take_frame decodes a frame
 * and gives it to the link table, which starts a link through start_link when it needs one.
 * start_link opens two pipe queues and spawns the session plus a pump that forwards the session's
 * replies, tagged with link id and seq, to the shared outgoing sender. A completed message goes
 * into the link's inbound queue at once, or through deliver_later when that queue is full. holds_
 * counts each client's pending deliveries so hold_ hears only when a client starts and stops
 * waiting.
 */
#include "ble/ble_links.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ble/ble_status.h"

namespace mirovane {

BleLinks::BleLinks(boost::asio::any_io_executor executor, boost::asio::any_io_executor task,
                   BleSessionRunner run_session, std::shared_ptr<OutgoingSender> outgoing, BleLog log, BleHold hold)
    : executor_(std::move(executor)), task_(std::move(task)), run_session_(std::move(run_session)),
      outgoing_(std::move(outgoing)), log_(std::move(log)), hold_(std::move(hold)) {}

void BleLinks::take_frame(const std::string& client, std::span<const std::uint8_t> value) {
    auto frame = read_frame(value);
    // Bytes that are not a frame are dropped without a log line.
    if (!frame) return;
    // Handed to the table, which uses it to build a new link's inbound end; the start is logged
    // before the pipes exist.
    auto start = [this](const std::string& who, std::uint32_t link_id, std::uint64_t seq) {
        if (log_) log_(ble_line::started_link(who, link_id));
        return start_link(link_id, seq);
    };
    auto taken = table_.take_frame(client, *frame, start);
    using Outcome = LinkTable<LinkInbound>::Outcome;
    switch (taken.outcome) {
        case Outcome::Ignored:
        case Outcome::Partial: return;
        case Outcome::TooLong:
            if (log_) log_(ble_line::too_long(taken.link_id));
            return;
        case Outcome::BadText:
            if (log_) log_(ble_line::bad_text(taken.link_id));
            return;
        case Outcome::Complete: break;
    }
    // A session that has ended closes the link; a full queue makes the message wait.
    auto* link = table_.find(taken.link_id);
    // A missing link or an ended session falls through to the log and removal below. A full queue
    // with a live receiver goes to deliver_later, so the message is not lost.
    if (link && link->endpoint.sender.receiver_alive()) {
        if (link->endpoint.sender.try_send(taken.text)) return;
        if (link->endpoint.sender.receiver_alive()) return deliver_later(*link, taken.link_id, std::move(taken.text));
    }
    if (log_) log_(ble_line::bad_text(taken.link_id));
    table_.remove(taken.link_id);
}

void BleLinks::deliver_later(LinkTable<LinkInbound>::Link& link, std::uint32_t link_id, std::string text) {
    // Copied out because the callback can run after the link has left the table.
    const std::string client = link.client;
    const std::uint64_t seq = link.seq;
    hold(client, true);
    auto waiting = std::make_shared<boost::asio::cancellation_signal>();
    // The signal's slot is bound to the send below, and the signal is kept on the link's endpoint.
    link.endpoint.waiting = waiting;
    auto done = [alive = std::weak_ptr<BleLinks*>(alive_), waiting, client, link_id, seq](boost::system::error_code ec,
                                                                                          bool queued) {
        // Once alive_ is gone, a late completion does nothing.
        auto held = alive.lock();
        if (!held) return;
        BleLinks& self = **held;
        // Every completion that gets this far releases its hold, a cancelled one included, so each
        // hold(client, true) gets its pair.
        self.hold(client, false);
        // Given up: the link went, and whoever removed it said so.
        if (ec || queued || !self.current(link_id, seq)) return;
        // Only a send that completed without error and without queuing, on a link still current
        // for this seq, closes the link here.
        if (self.log_) self.log_(ble_line::bad_text(link_id));
        self.table_.remove(link_id);
    };
    link.endpoint.sender.send(std::move(text), boost::asio::bind_cancellation_slot(
                                                   waiting->slot(), boost::asio::bind_executor(task_, std::move(done))));
}

void BleLinks::hold(const std::string& client, bool held) {
    // For two waits on one client, hold_ gets one true at the first and one false after the
    // second; the entry is erased at zero.
    const int count = holds_[client] += held ? 1 : -1;
    if (count == 0) holds_.erase(client);
    if (hold_ && count == (held ? 1 : 0)) hold_(client, held);
}

void BleLinks::drop_central(const std::string& client) { table_.drop_central(client); }

// Unlike drop_central, this also logs the cut.
void BleLinks::central_cut(const std::string& client) {
    table_.drop_central(client);
    if (log_) log_(ble_line::central_cut(client));
}

LinkInbound BleLinks::start_link(std::uint32_t link_id, std::uint64_t seq) {
    auto [inbound_tx, inbound_rx] = pipe_queue();
    auto [outbound_tx, outbound_rx] = pipe_queue();
    // Both coroutines are detached on executor_. The link keeps only the inbound sender returned
    // below.
    boost::asio::co_spawn(executor_, ble_link_pump(std::move(outbound_rx), outgoing_, link_id, seq),
                          boost::asio::detached);
    // A panic in a session is already in the crash log; it ends that session only.
    boost::asio::co_spawn(executor_,
                          run_session_(SessionPipe{"bluetooth", std::move(inbound_rx), std::move(outbound_tx)}),
                          boost::asio::detached);
    return LinkInbound(std::move(inbound_tx));
}

boost::asio::awaitable<void> ble_link_pump(PipeReceiver outbound, std::shared_ptr<OutgoingSender> outgoing,
                                           std::uint32_t link_id, std::uint64_t seq) {
    for (;;) {
        std::optional<std::string> text = co_await outbound.recv(boost::asio::use_awaitable);
        // A closed outbound pipe ends the pump, and so does a send that was not queued.
        if (!text) co_return;
        // A named awaitable: GCC 12 mishandles non-trivial temporaries inside co_await.
        auto sending = outgoing->send(BleOutgoing{link_id, seq, std::move(*text)}, boost::asio::use_awaitable);
        const bool queued = co_await std::move(sending);
        if (!queued) co_return;
    }
}

}  // namespace mirovane
