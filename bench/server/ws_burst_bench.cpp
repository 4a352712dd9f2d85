// The test host through bursts of connections, started as a desktop starts it (soft
// open-files limit 1,024, a higher hard one): its resident memory before, at the peak of
// and after each burst, and how long a paired phone takes to greet while the burst is
// open. Silent bursts are TCP connections that never send a byte; greeting bursts are
// WebSocket connections that each send the paired phone's "hello" and then nothing, so
// that each holds a session until its time runs out. Figures only; asserts nothing.
//   bench_ws_burst [--connections N=5000] [--greeting N=2000] [--bursts N=2] [--nofile N=1024]
//                  [--host PATH]
// --host: another build's mirovane-test-host, to compare.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/proc_status.h"
#include "e2e/host_process.h"
#include "e2e/paired_phone.h"
#include "e2e/replies.h"
#include "support/phone_client.h"

namespace {

using namespace mirovane;
using namespace mirovane::e2e;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

long rss_kib(int pid) { return bench::status_kib("VmRSS:", pid); }

double mib(long kib) { return double(kib) / 1024.0; }

// Milliseconds until hello_ack and the sealed welcome arrived; -1 when they did not.
long greet_ms(std::uint16_t port, PhoneClient& phone) {
    const auto start = Clock::now();
    try {
        PhoneSocket socket(port);
        socket.send(phone.hello());
        auto ack = socket.receive();
        if (tag_of(ack) != "hello_ack" || !phone.hello_ack(*ack).ok()) return -1;
        auto welcome = socket.receive();
        if (!welcome || !phone.open(*welcome).ok()) return -1;
    } catch (const std::exception&) {
        return -1;
    }
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

using WsClient = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// A connection that says the paired phone's "hello" and then nothing more.
std::unique_ptr<WsClient> greeting_connection(boost::asio::io_context& io, std::uint16_t port, PhoneClient& phone) {
    auto ws = std::make_unique<WsClient>(io);
    boost::system::error_code ec;
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return nullptr;
    ws->handshake("127.0.0.1:" + std::to_string(port), "/", ec);
    if (ec) return nullptr;
    ws->text(true);
    ws->write(boost::asio::buffer(phone.hello()), ec);
    return ec ? nullptr : std::move(ws);
}

int silent_connection(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The highest resident size seen while it runs.
class PeakSampler {
public:
    explicit PeakSampler(int pid) : thread_([this, pid] {
        while (!stop_) {
            peak_ = std::max(peak_.load(), rss_kib(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }) {}
    long finish() {
        stop_ = true;
        thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// Resident size once it has stopped falling (or after `limit`).
long settled_rss(int pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    long last = rss_kib(pid);
    int steady = 0;
    while (Clock::now() < deadline && steady < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = rss_kib(pid);
        steady = now >= last ? steady + 1 : 0;
        last = now;
    }
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    int connections = 5000;
    int greeting = 2000;
    int bursts = 2;
    rlim_t nofile = 1024;
    fs::path host_exe;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--connections") connections = std::stoi(argv[i + 1]);
        if (arg == "--bursts") bursts = std::stoi(argv[i + 1]);
        if (arg == "--greeting") greeting = std::stoi(argv[i + 1]);
        if (arg == "--nofile") nofile = rlim_t(std::stoul(argv[i + 1]));
        if (arg == "--host") host_exe = argv[i + 1];
    }

    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    rlimit raised{own.rlim_max, own.rlim_max};
    setrlimit(RLIMIT_NOFILE, &raised);
    if (own.rlim_max < rlim_t(connections + 100)) {
        connections = int(own.rlim_max) - 100;
        std::printf("open-files hard limit %lu: %d connections per burst\n", (unsigned long)own.rlim_max, connections);
    }

    const fs::path dir = fs::temp_directory_path() / ("mirovane_burst_bench_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    Bytes32 phone_secret;
    system_random(phone_secret);
    PhoneClient phone("Pixel", phone_secret);
    if (!pair_beforehand(dir / "data", phone)) {
        std::fprintf(stderr, "cannot write the device list in %s\n", dir.c_str());
        return 1;
    }
    const std::uint16_t port = free_loopback_port();
    rlimit desktop{std::min(nofile, own.rlim_max), own.rlim_max};
    setrlimit(RLIMIT_NOFILE, &desktop);  // inherited by the host
    HostProcess host(dir / "data", port, HostOptions{.exe = host_exe});
    setrlimit(RLIMIT_NOFILE, &raised);
    if (!host.wait_for([](const nlohmann::json& j) { return is_event(j, "ready"); })) {
        std::fprintf(stderr, "the host did not start\n");
        return 1;
    }
    std::printf("greeting with no burst: %ld ms\n", greet_ms(port, phone));
    const long before = settled_rss(host.pid(), std::chrono::seconds(5));
    std::printf("host resident before: %.1f MiB\n", mib(before));

    for (int burst = 1; burst <= bursts; ++burst) {
        PeakSampler sampler(host.pid());
        std::vector<int> fds;
        const auto start = Clock::now();
        for (int i = 0; i < connections; ++i)
            if (int fd = silent_connection(port); fd >= 0) fds.push_back(fd);
        const double open_s = std::chrono::duration<double>(Clock::now() - start).count();
        const long greet = greet_ms(port, phone);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long during = rss_kib(host.pid());
        for (int fd : fds) ::close(fd);
        const long after = settled_rss(host.pid(), std::chrono::seconds(20));
        const long peak = sampler.finish();
        std::printf("burst %d: %zu silent connections opened in %.2f s; greeting during it: %ld ms%s\n", burst,
                    fds.size(), open_s, greet, greet < 0 ? " (failed)" : "");
        std::printf("burst %d: host resident peak %.1f MiB, 1 s after the greeting %.1f MiB, after it %.1f MiB\n", burst,
                    mib(peak), mib(during), mib(after));
    }
    for (int burst = 1; burst <= bursts && greeting > 0; ++burst) {
        PeakSampler sampler(host.pid());
        boost::asio::io_context io;
        std::vector<std::unique_ptr<WsClient>> held;
        PhoneClient intruder("Pixel", phone_secret);  // the same key, on connections of its own
        intruder.set_pairing(phone.device_id(), phone.helper_public_key());
        const auto start = Clock::now();
        for (int i = 0; i < greeting; ++i)
            if (auto ws = greeting_connection(io, port, intruder)) held.push_back(std::move(ws));
        const double open_s = std::chrono::duration<double>(Clock::now() - start).count();
        const long greet = greet_ms(port, phone);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long during = rss_kib(host.pid());
        const std::size_t said_hello = held.size();
        held.clear();
        const long after = settled_rss(host.pid(), std::chrono::seconds(20));
        const long peak = sampler.finish();
        std::printf("greeting burst %d: %zu connections said hello in %.2f s; the phone's greeting during it: %ld ms%s\n",
                    burst, said_hello, open_s, greet, greet < 0 ? " (failed)" : "");
        std::printf("greeting burst %d: host resident peak %.1f MiB, 1 s after the greeting %.1f MiB, after it %.1f MiB\n",
                    burst, mib(peak), mib(during), mib(after));
    }
    std::printf("greeting after the bursts: %ld ms\n", greet_ms(port, phone));
    host.stop(SIGTERM);
    fs::remove_all(dir);
}
