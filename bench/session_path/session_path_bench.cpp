// The whole phone path on loopback: phone client -> WebSocket -> session -> input worker
// (fake backend, which prints each command). Prints figures; asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/proc_status.h"
#include "e2e/host_process.h"
#include "support/phone_client.h"

using namespace mirovane;
using namespace mirovane::e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

bool is_input(const json& j) { return j.is_object() && j.value("event", "") == "input"; }

long rss_kib(int pid) { return bench::status_kib("VmRSS:", pid); }

}  // namespace

int main() {
    // The directory is named after this process's pid, so parallel runs never share host data; it
    // is removed at the end.
    const auto dir = std::filesystem::temp_directory_path() / ("mirovane_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::uint16_t port = free_loopback_port();
    HostProcess host(dir / "data", port);
    // The host must report a "ready" event before any command is sent to it; if it never does, the
    // run exits with status 1.
    if (!host.wait_for([](const json& j) { return j.value("event", "") == "ready"; })) {
        std::fprintf(stderr, "the test host did not start\n");
        return 1;
    }

    PhoneClient phone("Bench phone");
    {
        PhoneSocket socket(port);
        // Pairing begins with the code read from the host's status; the `value()` call below
        // throws if the host's reply cannot be completed.
        socket.send(phone.pake1(host.command("status")["ok"]["code"].get<std::string>()));
        socket.send(phone.pake3(*socket.receive()).value());
        socket.receive();  // waiting
        std::string id;
        // The pairing request is polled for at most 50 times 20 ms, about one second; if none
        // turns up, `id` stays empty.
        for (int i = 0; i < 50 && id.empty(); ++i) {
            auto pending = host.command("status")["ok"]["pending"];
            if (!pending.empty()) id = pending[0]["id"];
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        host.command("answer_pair", {{"id", id}, {"allow", true}});
        if (!phone.paired(*socket.receive()).ok()) return 1;
    }
    // The pairing socket closed with its scope, and the paired phone now opens a fresh session
    // with hello.
    PhoneSocket socket(port);
    socket.send(phone.hello());
    if (!phone.hello_ack(*socket.receive()).ok()) return 1;
    socket.receive();  // welcome
    socket.receive();  // now playing

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Resident memory is sampled after a half-second pause, once the greeting has settled; it is
    // -1 if the status file cannot be read.
    const long idle_rss = rss_kib(host.pid());

    // Latency: one command at a time, from send to its input event.
    constexpr int kSamples = 1000;
    std::vector<double> latencies_us;
    latencies_us.reserve(kSamples);
    // Sealing happens before the clock starts, so only the path is timed; a 5 s timeout ends the
    // loop early and the printed count shows how many samples remain.
    for (int i = 0; i < kSamples; ++i) {
        const std::string sealed = phone.seal(R"({"t":"move","dx":1,"dy":1})");
        const auto t0 = Clock::now();
        socket.send(sealed);
        if (!host.wait_for(is_input, std::chrono::seconds(5))) break;
        latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(latencies_us.begin(), latencies_us.end());
    // The index is p times the sample count, clamped to the last one: for 1000 samples, p50 reads
    // index 500 and p99 index 990; no samples gives 0.
    auto pct = [&](double p) {
        return latencies_us.empty() ? 0.0 : latencies_us[std::min(latencies_us.size() - 1, std::size_t(p * latencies_us.size()))];
    };

    // Throughput: a burst of sealed commands, until the last input event.
    constexpr int kBurst = 5000;
    std::vector<std::string> burst;
    // All commands are sealed before timing starts, so the burst measures only sending and
    // delivery.
    for (int i = 0; i < kBurst; ++i) burst.push_back(phone.seal(R"({"t":"move","dx":1,"dy":0})"));
    const auto b0 = Clock::now();
    // The burst is sent on its own thread while this one counts input events, so sending and
    // receiving overlap; counting stops at the last event or after 10 s without one.
    std::thread sender([&] {
        for (const auto& text : burst) socket.send(text);
    });
    int seen = 0;
    while (seen < kBurst && host.wait_for(is_input, std::chrono::seconds(10))) ++seen;
    const double seconds = std::chrono::duration<double>(Clock::now() - b0).count();
    sender.join();

    std::printf("session_path: latency send->input event over %zu commands: p50 %.0f us, p99 %.0f us\n",
                latencies_us.size(), pct(0.50), pct(0.99));
    // `seen` falls below `kBurst` when the count stopped on a timeout.
    std::printf("session_path: %d sealed commands in %.3f s: %.0f commands/s\n", seen, seconds, seen / seconds);
    std::printf("session_path: helper resident memory idle with one greeted phone: %ld KiB\n", idle_rss);
    // The host is told to quit before it is reaped, and only then is its data directory removed.
    host.send_line("quit");
    host.finish();
    std::filesystem::remove_all(dir);
    return 0;
}
