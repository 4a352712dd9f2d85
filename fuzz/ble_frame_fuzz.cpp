// Feeds arbitrary writes from up to three centrals to the Bluetooth frame reader and the
// link table that reassembles messages, and cuts arbitrary text into frames. Whatever
// arrives: at most four links, no buffer past the message limit, only UTF-8 delivered,
// a link owned by the central that opened it; and cut frames join back into the text.
// Also runs the task's links with their sessions and pumps (every text that comes out
// names the link that made it, and only the latest link of an id is current), and the
// daemon backend's reading of request options from arbitrary D-Bus values, and the
// owner's event queue that takes from the centrals in turn.
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fuzzer/FuzzedDataProvider.h>
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ble/ble_links.h"
#include "ble/frame.h"
#include "ble/link_table.h"
#include "ble_peripheral/bluez/dbus_util.h"
#include "ble_peripheral/events.h"
#include "ble_peripheral/fair_lanes.h"
#include "core/utf8.h"

namespace {

using mirovane::kBleChunkSize;
using mirovane::kBleFrameHeader;
using mirovane::kBleMaxLinks;
using mirovane::kBleMaxMessage;
using Table = mirovane::LinkTable<std::uint64_t>;

void check(bool ok) {
    if (!ok) std::abort();
}

// A write as a phone could make it: raw bytes, or a header and a run of one byte long
// enough to reach the message limit.
std::vector<std::uint8_t> next_write(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
    std::vector<std::uint8_t> value{in.ConsumeIntegral<std::uint8_t>()};
    const auto id = in.ConsumeIntegralInRange<std::uint32_t>(0, 6);
    for (int shift = 0; shift < 32; shift += 8) value.push_back(static_cast<std::uint8_t>(id >> shift));
    value.resize(value.size() + in.ConsumeIntegralInRange<std::size_t>(0, kBleMaxMessage + 2),
                 in.ConsumeIntegral<std::uint8_t>());
    return value;
}

void reassemble(FuzzedDataProvider& in) {
    Table table;
    std::map<std::uint32_t, std::string> owner;  // who opened each listed link
    std::uint64_t last_seq = 0;
    for (int writes = 0; writes < 64 && in.remaining_bytes() > 0; ++writes) {
        const std::string client(1, static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 2)));
        const auto value = next_write(in);
        auto frame = mirovane::read_frame(value);
        check(frame.has_value() == (value.size() >= kBleFrameHeader));
        if (!frame) continue;
        check(frame->payload.size() == value.size() - kBleFrameHeader);

        const bool known = table.find(frame->link_id) != nullptr;
        const bool others = known && owner[frame->link_id] != client;
        auto taken = table.take_frame(client, *frame, [&](const std::string&, std::uint32_t, std::uint64_t seq) {
            check(seq == last_seq + 1);
            last_seq = seq;
            return seq;
        });
        using Outcome = Table::Outcome;
        check((taken.outcome == Outcome::Ignored) == others);
        if (taken.outcome == Outcome::Complete) check(mirovane::is_valid_utf8(taken.text));
        if (taken.outcome == Outcome::TooLong || taken.outcome == Outcome::BadText)
            check(table.find(frame->link_id) == nullptr);

        check(table.size() <= kBleMaxLinks);
        std::map<std::uint32_t, std::string> now;
        for (const auto& [id, link] : table.links()) {
            check(link.buffer.size() <= kBleMaxMessage);
            check(link.endpoint == link.seq);
            if (id != frame->link_id || others) check(!owner.count(id) || owner[id] == link.client);
            now[id] = link.client;
        }
        owner = std::move(now);
    }
}

void cut_and_join(FuzzedDataProvider& in) {
    const auto id = in.ConsumeIntegral<std::uint32_t>();
    const std::string text = in.ConsumeRemainingBytesAsString();
    const auto frames = mirovane::message_frames(id, text);
    check(frames.size() == (text.size() + kBleChunkSize - 1) / kBleChunkSize);
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto frame = mirovane::read_frame(frames[i]);
        check(frame && frame->link_id == id);
        check(!frame->payload.empty() && frame->payload.size() <= kBleChunkSize);
        check(frames[i][0] == (i + 1 == frames.size() ? 1 : 0));
        joined.append(frame->payload.begin(), frame->payload.end());
    }
    check(joined == text);
}

// Sessions that answer each message with itself, as many times as its first byte says.
boost::asio::awaitable<void> repeating_session(mirovane::SessionPipe pipe) {
    for (;;) {
        std::optional<std::string> text = co_await pipe.inbound.recv(boost::asio::use_awaitable);
        if (!text) co_return;
        const int times = text->empty() ? 0 : static_cast<unsigned char>((*text)[0]) % 4;
        for (int i = 0; i < times; ++i) {
            auto sending = pipe.outbound.send(*text, boost::asio::use_awaitable);
            const bool sent = co_await std::move(sending);
            if (!sent) co_return;
        }
    }
}

void pump_links(FuzzedDataProvider& in) {
    boost::asio::io_context io;
    auto [tx, rx] = mirovane::make_async_queue<mirovane::BleOutgoing>(mirovane::kBleOutgoingCapacity);
    auto outgoing = std::make_shared<mirovane::OutgoingSender>(std::move(tx));
    std::vector<std::uint32_t> made;  // the id of each link made, by seq - 1
    std::map<std::string, bool> held;  // a central whose message waits for its session
    mirovane::BleLinks links(
        io.get_executor(), io.get_executor(), repeating_session, outgoing,
        [&](std::string_view line) {
            const auto at = line.find(" started link ");
            if (at != std::string_view::npos)
                made.push_back(static_cast<std::uint32_t>(std::stoul(std::string(line.substr(at + 14)), nullptr, 16)));
        },
        [&](const std::string& client, bool on) {
            check(held[client] != on);
            held[client] = on;
        });
    // The sessions run every so many steps, so that their queues may fill and messages wait.
    const int run_every = in.ConsumeIntegralInRange<int>(1, 128);
    for (int step = 0; step < 256 && in.remaining_bytes() > 0; ++step) {
        const std::string client(1, static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 1)));
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 4: {
                // A burst of whole one-frame messages on one link, more than a session holds.
                const std::uint8_t id = in.ConsumeIntegralInRange<std::uint8_t>(0, 5);
                for (int i = in.ConsumeIntegralInRange<int>(0, 100); i > 0 && !held[client]; --i)
                    links.take_frame(client, std::vector<std::uint8_t>{1, id, 0, 0, 0, static_cast<std::uint8_t>('0' + i % 10)});
                break;
            }
            case 0:
            case 1: {
                std::vector<std::uint8_t> value{static_cast<std::uint8_t>(in.ConsumeBool())};
                const auto id = in.ConsumeIntegralInRange<std::uint32_t>(0, 5);
                for (int shift = 0; shift < 32; shift += 8) value.push_back(static_cast<std::uint8_t>(id >> shift));
                const auto payload = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 40));
                value.insert(value.end(), payload.begin(), payload.end());
                // As the task does: a held central's writes wait in its lane.
                if (!held[client]) links.take_frame(client, value);
                break;
            }
            case 2: links.drop_central(client); break;
            default: links.central_cut(client);
        }
        if (step % run_every != run_every - 1) continue;
        io.poll();
        io.restart();
        // Every text names a link that was made under that id; only the latest link made
        // under an id can be current.
        while (auto item = rx.try_recv()) {
            check(item->seq >= 1 && item->seq <= made.size());
            check(made[item->seq - 1] == item->link_id);
            for (std::uint64_t later = item->seq + 1; later <= made.size(); ++later)
                if (made[later - 1] == item->link_id) check(!links.current(item->link_id, item->seq));
        }
    }
    // Once the links are gone, no central stays held.
    links.drop_all();
    io.poll();
    for (const auto& [client, on] : held) check(!on);
}

// The owner's event queue, fair between centrals, against a model of what each lane
// holds: whatever is pushed, the bounds hold; each lane gives its items oldest first, a
// cut lane its report once and before anything it got later; the system lane goes
// first; a held lane gives nothing but its report; and no lane is served twice while
// another waits to be. Then the same through the
// queue's two ends with the events the task takes.
void fair_lanes(FuzzedDataProvider& in) {
    const ble_peripheral::FairLimits limits{in.ConsumeIntegralInRange<std::size_t>(1, 8),
                                            in.ConsumeIntegralInRange<std::size_t>(0, 64),
                                            in.ConsumeIntegralInRange<std::size_t>(1, 16),
                                            in.ConsumeIntegralInRange<std::size_t>(0, 128)};
    ble_peripheral::FairLanes<std::uint64_t> lanes(limits);
    struct Model {
        std::deque<std::uint64_t> items;
        std::size_t bytes = 0;
        bool report = false;
        bool held = false;
        std::set<std::string> overtaken_by;  // lanes served since this one could be
    };
    std::map<std::string, Model> model;
    std::deque<std::uint64_t> system;
    std::map<std::uint64_t, std::pair<std::string, std::size_t>> where;  // item -> lane, bytes
    std::uint64_t next = 0;
    auto waiting = [](const Model& m) { return m.report || !m.items.empty(); };
    auto servable = [&](const Model& m) { return m.report || (!m.held && !m.items.empty()); };
    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
        const int what = in.ConsumeIntegralInRange<int>(0, 10);
        if (what == 10) {
            const std::string lane(1, static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 3)));
            auto& m = model[lane];
            m.held = !m.held;
            m.overtaken_by.clear();
            if (m.held)
                lanes.hold(lane);
            else
                lanes.release(lane);
        } else if (what == 0) {
            system.push_back(next);
            lanes.push_system(next++);
        } else if (what <= 5) {
            const std::string lane(1, static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 3)));
            const auto bytes = in.ConsumeIntegralInRange<std::size_t>(0, 40);
            std::vector<std::uint64_t> dropped;
            const auto id = next++;
            where[id] = {lane, bytes};
            const auto pushed = lanes.push(lane, id, bytes, dropped);
            if (pushed == ble_peripheral::Pushed::Queued) {
                model[lane].items.push_back(id);
                model[lane].bytes += bytes;
            } else {
                check(pushed == ble_peripheral::Pushed::Cut);
                check(!dropped.empty() && dropped.back() == id);
                dropped.pop_back();
            }
            // Whole lanes were cut, the pusher's own when it was refused.
            std::set<std::string> cut;
            if (pushed == ble_peripheral::Pushed::Cut) cut.insert(lane);
            for (auto d : dropped) cut.insert(where.at(d).first);
            std::size_t expected = 0;
            for (const auto& name : cut) {
                auto& m = model[name];
                expected += m.items.size();
                m.items.clear();
                m.bytes = 0;
                m.report = true;
            }
            check(dropped.size() == expected);
        } else {
            const bool ready = lanes.ready();
            auto taken = lanes.take();
            check(ready == taken.has_value());
            if (!taken) {
                check(system.empty());
                for (const auto& [name, m] : model) check(!servable(m));
                continue;
            }
            if (taken->lane.empty()) {
                check(!system.empty() && taken->item == system.front());
                system.pop_front();
                continue;
            }
            check(system.empty());
            auto& m = model[taken->lane];
            check(servable(m));
            if (!taken->item) {
                check(m.report);
                m.report = false;
            } else {
                check(!m.report && !m.items.empty() && *taken->item == m.items.front());
                m.bytes -= where.at(*taken->item).second;
                m.items.pop_front();
            }
            m.overtaken_by.clear();
            for (auto& [name, other] : model) {
                if (name == taken->lane || !servable(other)) continue;
                check(other.overtaken_by.insert(taken->lane).second);
            }
        }
        std::size_t items = 0, bytes = 0;
        for (const auto& [name, m] : model) {
            check(lanes.items(name) == m.items.size());
            check(m.items.size() <= limits.lane_items && m.bytes <= limits.lane_bytes);
            items += m.items.size();
            bytes += m.bytes;
        }
        check(lanes.items() == items && items <= limits.total_items);
        check(lanes.bytes() == bytes && bytes <= limits.total_bytes);
        bool any = !system.empty();
        for (const auto& [name, m] : model) any = any || waiting(m);
        check(lanes.empty() == !any);
    }

    // The two ends, with events: a central's writes come out oldest first, a cut as the
    // central's own report, and nothing is taken once the sender is gone and all is out.
    namespace bp = ble_peripheral;
    auto [tx, rx] = bp::make_event_queue(limits);
    std::map<std::string, std::uint64_t> last;  // the latest write id taken per central
    next = 0;
    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
        const std::string client(1, static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 2)));
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: tx.push(bp::StateUpdate{in.ConsumeBool()}); break;
            case 1:
            case 2: {
                auto [answer, ignored] = mirovane::make_oneshot<bp::WriteResponse>();
                bp::Bytes value(in.ConsumeIntegralInRange<std::size_t>(8, 40));
                const auto id = ++next;
                for (int i = 0; i < 8; ++i) value[i] = static_cast<std::uint8_t>(id >> (8 * i));
                tx.push(bp::WriteRequest{{client, {}, {}}, std::move(value), 0, std::move(answer)});
                break;
            }
            default: {
                auto event = rx.try_take();
                if (!event) break;
                if (auto* write = std::get_if<bp::WriteRequest>(&*event)) {
                    std::uint64_t id = 0;
                    for (int i = 0; i < 8; ++i) id |= std::uint64_t(write->value[i]) << (8 * i);
                    check(id > last[write->request.client]);
                    last[write->request.client] = id;
                } else if (auto* cut = std::get_if<bp::CentralCut>(&*event)) {
                    check(cut->client.size() == 1 && cut->client[0] >= 'a' && cut->client[0] <= 'c');
                }
            }
        }
    }
    tx.close();
    while (rx.try_take()) {
    }
    check(rx.ended() && !rx.ready());
}

// The options of a read or write, from any value the bus could carry, and the central's
// id from any object path.
void read_options(FuzzedDataProvider& in) {
    auto bytes = in.ConsumeRemainingBytes<std::uint8_t>();
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GVariant* dict = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("a{sv}"), data, FALSE));
    g_bytes_unref(data);
    const auto options = ble_peripheral::bluez::request_options(dict);
    check(options.offset <= 0xffff);
    const std::string client = ble_peripheral::bluez::client_id(options.device);
    check(client.empty() || client.size() == 17);
    for (char c : client) check(c == ':' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));
    g_variant_unref(dict);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: reassemble(in); break;
        case 1: cut_and_join(in); break;
        case 2: pump_links(in); break;
        case 3: fair_lanes(in); break;
        default: read_options(in);
    }
    return 0;
}
