// The Bluetooth task over the system daemon's D-Bus interfaces, with the stand-in daemon
// (tests/support/fake_bluez.py) on a private bus: how long a phone's messages take to come
// back, alone and while strangers flood the write characteristic, and what the events
// waiting for the task hold in memory. The bench writes as the daemon would, from its own
// connections, and times each echo as its notification arrives. Prints figures; asserts
// nothing.
#include <gio/gio.h>
#include <malloc.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/proc_status.h"
#include "ble/ble_task.h"
#include "ble/gatt_layout.h"
#include "ble_peripheral/bluez/bluez_peripheral.h"
#include "core/unbounded_queue.h"
#include "core/watch.h"
#include "secure/identity.h"
#include "support/dbus_bus.h"
#include "support/dbus_client.h"
#include "support/fake_bluez.h"
#include "support/poll.h"

using namespace mirovane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Object path of the paired phone, passed as the `device` option of its writes. The strangers'
// paths differ from it only in the last byte.
constexpr const char* kPhone = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF";

// Gives the object path of flood source `i`, with `i` as two hex digits: 2 gives ..._66_02. For i
// below 10 this matches the "66:66:66:66:66:0" addresses that main marks connected.
std::string stranger(int i) {
    char path[64];
    std::snprintf(path, sizeof path, "/org/bluez/hci0/dev_66_66_66_66_66_%02X", i);
    return path;
}

// Builds a frame of one flag byte, the link as four bytes lowest first, then the payload. flags 1,
// link 1, "r1m0" gives 01 01 00 00 00 'r' '1' 'm' '0'. The payload starts at byte 5, which is
// where on_signal reads it.
Bytes frame(std::uint8_t flags, std::uint32_t link, const std::string& payload) {
    Bytes out{flags};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(link >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

using bench::status_kib;

// A write without response from `device`, as the daemon passes it on.
void write_command(GDBusConnection* c, const std::string& helper, const std::string& path, const Bytes& value,
                   const std::string& device) {
    // A WriteValue call addressed to the helper's characteristic object. Its body is the value
    // bytes plus the options the daemon would attach: the sending device, type "command" and an
    // MTU.
    GDBusMessage* m = g_dbus_message_new_method_call(helper.c_str(), path.c_str(), "org.bluez.GattCharacteristic1",
                                                     "WriteValue");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "device", g_variant_new_object_path(device.c_str()));
    g_variant_builder_add(&options, "{sv}", "type", g_variant_new_string("command"));
    g_variant_builder_add(&options, "{sv}", "mtu", g_variant_new_uint16(185));
    g_dbus_message_set_body(m, g_variant_new("(@aya{sv})",
                                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1),
                                             &options));
    // No reply is expected, so sending does not wait on the helper. The flood depends on this for
    // its rate.
    g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    g_dbus_connection_send_message(c, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(m);
}

// The echoes that come back to the phone: when each of its messages was notified.
struct Echoes {
    std::mutex mutex;
    std::map<std::string, Clock::time_point> at;

    // Runs on the phone's thread for each PropertiesChanged signal, whose arguments are interface,
    // changed properties and invalidated names. Only a new Value counts.
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer self) {
        GVariant* changed = nullptr;
        g_variant_get(params, "(&s@a{sv}as)", nullptr, &changed, nullptr);
        GVariant* value = g_variant_lookup_value(changed, "Value", G_VARIANT_TYPE_BYTESTRING);
        if (value) {
            gsize n = 0;
            const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(value, &n, 1));
            // Byte 1 is the lowest byte of the link. It is 1 in the phone's frames and 100 in the
            // flood's, so only echoes of the phone's messages are recorded. n > 5 requires a
            // non-empty payload.
            if (n > 5 && bytes[1] == 1) {
                auto* e = static_cast<Echoes*>(self);
                std::lock_guard lock(e->mutex);
                // emplace keeps the first arrival of a text; a repeated echo does not move its
                // time.
                e->at.emplace(std::string(bytes + 5, bytes + n), Clock::now());
            }
            g_variant_unref(value);
        }
        g_variant_unref(changed);
    }
};

struct Figures {
    double median_ms, p99_ms, max_ms;
    int answered, sent;
};

// Takes the delays by value so it can sort its own copy. With 150 delays the median is index 75
// and p99 is index min(149, 148) = 148, the second largest. An empty list gives zeros with 0
// answered.
Figures summarize(std::vector<double> delays, int sent) {
    if (delays.empty()) return {0, 0, 0, 0, sent};
    std::sort(delays.begin(), delays.end());
    return {delays[delays.size() / 2], delays[std::min(delays.size() - 1, delays.size() * 99 / 100)], delays.back(),
            static_cast<int>(delays.size()), sent};
}

// The session the task runs for each link: it sends back each inbound text unchanged. It stops
// when inbound yields nothing or a send reports failure.
boost::asio::awaitable<void> echo(SessionPipe pipe) {
    for (;;) {
        std::optional<std::string> text = co_await pipe.inbound.recv(boost::asio::use_awaitable);
        if (!text) co_return;
        auto sending = pipe.outbound.send(std::move(*text), boost::asio::use_awaitable);
        if (!co_await std::move(sending)) co_return;
    }
}

// What the fair queue holds per waiting write, in resident memory: `centrals` full lanes
// of writes of `value` bytes each, pushed and not taken.
void kib_per_write(int centrals, std::size_t value) {
    // Returns freed heap to the system before the baseline, so memory freed earlier does not
    // absorb the queue's growth.
    malloc_trim(0);
    const long before = status_kib("VmRSS:");
    auto [tx, rx] = ble_peripheral::make_event_queue();
    const auto& limits = ble_peripheral::kEventLimits;
    // Each lane is filled to whichever limit binds first. With small values that is the item
    // count, with large ones the byte budget divided by the value size.
    const std::size_t per_lane = std::min(limits.lane_items, limits.lane_bytes / value);
    std::size_t queued = 0;
    // Each central gets its own address and so its own lane. Only pushes answered Queued are
    // counted, so the per-write figure divides by what the queue actually holds.
    for (int c = 0; c < centrals; ++c)
        for (std::size_t i = 0; i < per_lane; ++i) {
            auto [answer, ignored] = make_oneshot<ble_peripheral::WriteResponse>();
            ble_peripheral::PeripheralRequest request{"66:66:66:66:66:1" + std::to_string(c), kBleServiceUuid,
                                                      kBleWriteUuid};
            if (tx.push(ble_peripheral::WriteRequest{request, Bytes(value, 'f'), 0, std::move(answer)}) ==
                ble_peripheral::Pushed::Queued)
                ++queued;
        }
    const long after = status_kib("VmRSS:");
    std::printf("  %zu writes of %zu bytes waiting from %d centrals: %ld KiB, %.2f KiB each\n", queued, value,
                centrals, after - before, static_cast<double>(after - before) / static_cast<double>(queued));
}

// A stranger's flood, in a process of its own as the daemon's would be: writes of 200
// bytes for `seconds`, `rate` a second (0: as fast as the bus takes them). Prints how many.
int flood(const std::string& address, const std::string& helper, const std::string& path, const std::string& device,
          long rate, double seconds) {
    // Each flood source opens its own bus connection, so its writes come from a sender other than
    // the phone's.
    GDBusConnection* c = mirovane::test::connect_to_bus(address);
    if (!c) return 1;
    const Bytes value = frame(0, 100, std::string(200, 'f'));
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long sent = 0;
    while (Clock::now() < end) {
        // Writes go out in batches of 20 and then a flush. With a rate of 2000, after 20 writes it
        // sleeps until start + 10 ms. A rate of 0 never sleeps.
        for (int i = 0; i < 20; ++i) write_command(c, helper, path, value, device);
        sent += 20;
        g_dbus_connection_flush_sync(c, nullptr, nullptr);
        if (rate > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / rate));
    }
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    // The count goes to stdout, where the parent reads it through popen.
    std::printf("%ld\n", sent);
    return 0;
}

}  // namespace

// Runs as a flood source when re-executed with exactly seven arguments, in the order the scenario
// loop builds them.
int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--flood")
        return flood(argv[2], argv[3], argv[4], argv[5], std::stol(argv[6]), std::stod(argv[7]));

    auto bus = test::DbusBus::start(test::DbusBus::Kind::SystemLike);
    if (!bus) return std::puts("dbus-daemon is needed"), 1;
    auto daemon = test::FakeBluez::start(bus->address());
    if (!daemon) return std::puts("python3 with python3-dbus and python3-gi is needed"), 1;

    // Two threads run the task's context, and the work guard keeps run() from returning while
    // idle.
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> runtime;
    for (int i = 0; i < 2; ++i) runtime.emplace_back([&] { io.run(); });

    // The log lambda is called from the task's threads, hence the atomics. It counts queue-cut
    // lines and readiness lines.
    std::atomic<int> cut_lines{0}, ready{0};
    auto log = [&](std::string_view line) {
        if (line.find("too many writes waiting") != std::string_view::npos) ++cut_lines;
        if (line.rfind("[ble] ready", 0) == 0) ++ready;
    };
    auto state = std::make_shared<AppState>(std::filesystem::temp_directory_path() / "mirovane_ble_bench.json",
                                            std::vector<Device>{});
    auto input = make_unbounded<InputCommand>();
    auto [media_tx, media_rx] = make_watch<MediaSnapshot>(MediaSnapshot{});
    std::array<std::uint8_t, 32> secret{};
    auto ctx = std::make_shared<SessionContext>(SessionContext{.input = input.tx,
                                                               .host = HostInfo{.name = "desk", .ip = "127.0.0.1"},
                                                               .state = state,
                                                               .media = media_rx,
                                                               .media_kick = Kick::create(),
                                                               .identity = identity_from_secret(secret)});
    BleDeps deps;
    deps.open_peripheral = ble_peripheral::bluez_opener({bus->address(), log});
    deps.log = log;
    deps.run_session = echo;
    auto [control_tx, control_rx] = make_async_queue<bool>(8);
    boost::asio::cancellation_signal stop;
    std::atomic<bool> ended{false};
    // The task ends through the stop signal's slot, and its completion handler sets `ended` for
    // the shutdown wait.
    boost::asio::co_spawn(io, ble_task(ctx, std::move(control_rx), std::move(deps)),
                          boost::asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended = true; }));
    // Devices are connected only after the task reports it is ready.
    test::poll_until([&] { return ready.load() > 0; }, 10s);

    // Connects the phone and three strangers, as many as the largest scenario floods from, and
    // turns notifications on so echoes reach the bus.
    daemon->set_connected("AA:BB:CC:DD:EE:FF", true);
    for (int i = 0; i < 3; ++i) daemon->set_connected("66:66:66:66:66:0" + std::to_string(i), true);
    daemon->set_notifying(ble_peripheral::uuid_text(kBleNotifyUuid), true);
    // Reads the fake daemon's state: the registered application's bus name and the object tree.
    // The write and notify characteristics are found by UUID.
    const auto held = daemon->state();
    const std::string helper = held["app"][0];
    std::string write_path, notify_path;
    for (const auto& [path, interfaces] : held["tree"].items()) {
        if (!interfaces.contains("org.bluez.GattCharacteristic1")) continue;
        const std::string uuid = interfaces["org.bluez.GattCharacteristic1"]["UUID"];
        if (uuid == ble_peripheral::uuid_text(kBleWriteUuid)) write_path = path;
        if (uuid == ble_peripheral::uuid_text(kBleNotifyUuid)) notify_path = path;
    }

    // The phone's connection, with its own loop for the notifications.
    Echoes echoes;
    // The phone gets its own main context, pushed as thread default in its thread. The signal
    // callback then runs there rather than on the main thread, which is why Echoes holds a mutex.
    GMainContext* phone_context = g_main_context_new();
    GMainLoop* phone_loop = g_main_loop_new(phone_context, FALSE);
    GDBusConnection* phone = nullptr;
    std::thread phone_thread([&] {
        g_main_context_push_thread_default(phone_context);
        phone = mirovane::test::connect_to_bus(bus->address());
        g_dbus_connection_signal_subscribe(phone, helper.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                           notify_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, Echoes::on_signal,
                                           &echoes, nullptr);
        g_main_loop_run(phone_loop);
        g_main_context_pop_thread_default(phone_context);
    });
    test::poll_until([&] { return phone != nullptr; }, 10s);
    std::this_thread::sleep_for(200ms);  // the signal match reaches the bus

    std::printf("Bluetooth: a phone's messages, one every 20 ms, echoed (notify pause 12 ms)\n");
    std::printf("  %-42s %9s %9s %9s %9s %12s %9s\n", "", "answered", "median", "p99", "max", "flood writes",
                "cut lines");
    struct Scenario {
        const char* label;
        int floods;
        long rate;  // writes a second of each flood; 0: as fast as the bus takes them
    };
    const Scenario scenarios[] = {
        {"alone", 0, 0},
        {"beside 1 stranger, 2,000 writes/s", 1, 2000},
        {"beside 3 strangers, 2,000 writes/s each", 3, 2000},
        {"beside 1 stranger, unthrottled", 1, 0},
    };
    int round = 0;
    for (const auto& scenario : scenarios) {
        ++round;
        // 150 messages at 20 ms take 3 s. Each flood starts 300 ms earlier and lasts 3.6 s, so it
        // covers the whole series.
        const int messages = 150;
        const int floods = scenario.floods;
        const int cuts_before = cut_lines.load();
        std::vector<FILE*> flooders;
        for (int f = 0; f < floods; ++f) {
            // argv[0] re-runs this program in flood mode. Its arguments are the bus address,
            // helper name, write path, stranger device, rate and seconds.
            const std::string command = std::string("'") + argv[0] + "' --flood '" + bus->address() + "' " + helper +
                                        " " + write_path + " " + stranger(f) + " " + std::to_string(scenario.rate) +
                                        " 3.6";
            flooders.push_back(popen(command.c_str(), "r"));
        }
        if (floods) std::this_thread::sleep_for(300ms);  // the flood is under way first
        std::map<std::string, Clock::time_point> sent;
        // `next` advances by a fixed 20 ms, so time spent sending does not stretch the schedule.
        auto next = Clock::now();
        for (int i = 0; i < messages; ++i) {
            // The round number in each text keeps a late echo from an earlier round from matching
            // this one.
            const std::string text = "r" + std::to_string(round) + "m" + std::to_string(i);
            sent[text] = Clock::now();
            write_command(phone, helper, write_path, frame(1, 1, text), kPhone);
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        // Waits up to 10 s for every echo. Those still missing are left out of the delays and show
        // in the answered count.
        test::poll_until(
            [&] {
                std::lock_guard lock(echoes.mutex);
                return std::all_of(sent.begin(), sent.end(), [&](const auto& s) { return echoes.at.count(s.first); });
            },
            10s);
        long flood_writes = 0;
        // fscanf blocks until each flood source prints its count at its end; pclose then waits for
        // it to exit.
        for (FILE* f : flooders) {
            long n = 0;
            if (std::fscanf(f, "%ld", &n) == 1) flood_writes += n;
            pclose(f);
        }
        std::vector<double> delays;
        {
            std::lock_guard lock(echoes.mutex);
            for (const auto& [text, at] : sent)
                if (auto it = echoes.at.find(text); it != echoes.at.end())
                    delays.push_back(std::chrono::duration<double, std::milli>(it->second - at).count());
        }
        const auto f = summarize(delays, messages);
        std::printf("  %-42s %5d/%-3d %7.1fms %7.1fms %7.1fms %12ld %9d\n", scenario.label, f.answered, f.sent,
                    f.median_ms, f.p99_ms, f.max_ms, flood_writes, cut_lines.load() - cuts_before);
        std::this_thread::sleep_for(500ms);  // what the floods left is taken
    }
    std::printf("  resident memory: %ld KiB, at most %ld KiB\n", status_kib("VmRSS:"), status_kib("VmHWM:"));

    std::printf("Events waiting for the task (per central 1024 and 256 KiB, in all 4096 and 1 MiB):\n");
    // The same four lanes measured with small and large writes, so that each of the two limits
    // binds in one of the runs.
    kib_per_write(4, 20);
    kib_per_write(4, 512);

    // The phone's loop is stopped and its thread joined before the connection it uses is released.
    g_main_loop_quit(phone_loop);
    phone_thread.join();
    g_object_unref(phone);
    g_main_loop_unref(phone_loop);
    g_main_context_unref(phone_context);
    // The stop signal is emitted from the context's own threads, then its completion is awaited.
    // Only after that are the control queue, work guard and threads wound down.
    boost::asio::post(io, [&] { stop.emit(boost::asio::cancellation_type::terminal); });
    test::poll_until([&] { return ended.load(); }, 10s);
    control_tx.close();
    work.reset();
    io.stop();
    for (auto& t : runtime) t.join();
    std::filesystem::remove(std::filesystem::temp_directory_path() / "mirovane_ble_bench.json");
    return 0;
}
