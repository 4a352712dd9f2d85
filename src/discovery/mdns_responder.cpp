#include "discovery/mdns_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/unicast.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/panic.h"
#include "core/thread.h"
#include "discovery/links.h"
#include "platform/linux/net_interfaces_linux.h"
#include "platform/linux/net_watch_linux.h"
#include "platform/net_interfaces.h"
#include "platform/net_watch.h"

namespace mirovane {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::uint32_t kGroup = 0xE00000FB;  // 224.0.0.251
// Packets read before the thread turns to its timers and commands again.
constexpr int kPacketsPerTurn = 64;
// Without change notices from the system, how often the interfaces are looked at again.
constexpr std::chrono::seconds kInterfacePoll{5};
constexpr std::chrono::seconds kGoodbyeWait{1};

// The header of one datagram sent or received: its peer, one buffer and room for the
// IP_PKTINFO that names the interface. It points into itself, so it stays where it is made.
struct Datagram {
    sockaddr_in peer{};
    iovec iov{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    msghdr msg{};

    Datagram(void* data, std::size_t size) : iov{data, size} {
        msg.msg_name = &peer;
        msg.msg_namelen = sizeof peer;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
    }
    Datagram(const Datagram&) = delete;
    Datagram& operator=(const Datagram&) = delete;
};

// Handlers capture `this`, never a strong handle: the destructor stops and joins the thread
// first, so no handler runs afterwards, and the last handle is never dropped on the
// responder's own thread (where joining would be impossible).
class Responder : public MdnsResponder {
public:
    explicit Responder(std::uint16_t port)
        : port_(port), socket_(io_), timer_(io_), poll_timer_(io_), net_(make_system_net_interfaces()) {}

    ~Responder() override {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    Result<void> open() {
        boost::system::error_code ec;
        socket_.open(udp::v4(), ec);
        if (ec) return err("cannot open the multicast DNS socket: " + ec.message());
        socket_.set_option(udp::socket::reuse_address(true), ec);
        int one = 1;
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        socket_.bind(udp::endpoint(asio::ip::address_v4::any(), port_), ec);
        if (ec) return err("cannot bind UDP port " + std::to_string(port_) + ": " + ec.message());
        // The interface each query came in on, to check its source and answer on it alone.
        if (::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0)
            return err(std::string("cannot learn the interface of incoming packets: ") + std::strerror(errno));
        // Everything sent carries IP TTL 255, so receivers can tell it never left the link.
        socket_.set_option(asio::ip::multicast::hops(255), ec);
        socket_.set_option(asio::ip::unicast::hops(255), ec);
        socket_.set_option(asio::ip::multicast::enable_loopback(true), ec);
        return {};
    }

    void run() {
        asio::post(io_, [this] {
            watch_ = make_system_net_watch(io_.get_executor(), [this] { rescan(); });
            rescan();
            if (!watch_) poll_interfaces();
        });
        receive();
        thread_ = start_thread([self = this] {
            // A failure in one handler is reported by the hook; the responder keeps answering.
            while (!run_guarded([self] { self->io_.run(); })) {
            }
        });
    }

    Result<void> register_service(const ServiceInfo& info) override {
        if (auto ok = MdnsEngine::validate(info); !ok) return ok;
        asio::post(io_, [this, info] {
            (void)engine_.add(info, MdnsEngine::Clock::now());
            flush_timer();
        });
        std::lock_guard lock(mutex_);
        names_.insert(lower(info.full_name()));
        return {};
    }

    Result<void> unregister(std::string_view full_name) override {
        {
            std::lock_guard lock(mutex_);
            if (names_.erase(lower(full_name)) == 0)
                return err("service \"" + std::string(full_name) + "\" is not registered");
        }
        asio::post(io_, [this, name = std::string(full_name)] {
            (void)engine_.remove(name, MdnsEngine::Clock::now());
            flush_timer();
        });
        return {};
    }

    void withdraw_all() override {
        {
            std::lock_guard lock(mutex_);
            names_.clear();
        }
        auto done = std::make_shared<std::promise<void>>();
        auto sent = done->get_future();
        asio::post(io_, [this, done] {
            send(engine_.withdraw_all());
            flush_timer();
            done->set_value();
        });
        sent.wait_for(kGoodbyeWait);
    }

private:
    static std::string lower(std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }

    // Joins the group on links that came and leaves it on links that went; the engine
    // announces on every new link.
    void rescan() {
        std::vector<MdnsLink> usable;
        std::set<int> joined;
        for (auto& link : mdns_links(net_->ipv4_interfaces())) {
            if (!joined_.count(link.index) && !membership(IP_ADD_MEMBERSHIP, link.index)) continue;
            joined.insert(link.index);
            usable.push_back(std::move(link));
        }
        for (int index : joined_)
            if (!joined.count(index)) (void)membership(IP_DROP_MEMBERSHIP, index);
        joined_ = std::move(joined);
        engine_.set_links(usable, MdnsEngine::Clock::now());
        flush_timer();
    }

    bool membership(int option, int index) {
        ip_mreqn request{};
        request.imr_multiaddr.s_addr = htonl(kGroup);
        request.imr_ifindex = index;
        if (::setsockopt(socket_.native_handle(), IPPROTO_IP, option, &request, sizeof request) == 0) return true;
        return option == IP_ADD_MEMBERSHIP && errno == EADDRINUSE;  // already a member
    }

    void poll_interfaces() {
        poll_timer_.expires_after(kInterfacePoll);
        poll_timer_.async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            rescan();
            poll_interfaces();
        });
    }

    void receive() {
        socket_.async_wait(udp::socket::wait_read, [this](boost::system::error_code ec) {
            if (ec) return;
            for (int i = 0; i < kPacketsPerTurn && receive_one(); ++i) {
            }
            receive();
        });
    }

    // One datagram with the interface it arrived on; false when none is waiting.
    bool receive_one() {
        Datagram d(buffer_.data(), buffer_.size());
        const ssize_t n = ::recvmsg(socket_.native_handle(), &d.msg, MSG_DONTWAIT);
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        // A datagram larger than the buffer is no query this responder answers.
        if ((d.msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || d.peer.sin_family != AF_INET) return true;
        int link = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&d.msg); c; c = CMSG_NXTHDR(&d.msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            link = info.ipi_ifindex;
        }
        send(engine_.on_packet(std::span(buffer_.data(), std::size_t(n)), ntohl(d.peer.sin_addr.s_addr),
                               ntohs(d.peer.sin_port), link, MdnsEngine::Clock::now()));
        return true;
    }

    void flush_timer() {
        send(engine_.on_timer(MdnsEngine::Clock::now()));
        auto next = engine_.next_deadline();
        if (!next) return;
        timer_.expires_at(*next);
        timer_.async_wait([this](boost::system::error_code ec) {
            if (!ec) flush_timer();
        });
    }

    // Each packet leaves by the interface it names; a full send buffer drops it, as
    // multicast DNS allows.
    void send(const std::vector<Outgoing>& packets) {
        for (const auto& p : packets) {
            Datagram d(const_cast<std::uint8_t*>(p.bytes.data()), p.bytes.size());
            d.peer.sin_family = AF_INET;
            d.peer.sin_addr.s_addr = htonl(p.unicast_to ? p.unicast_to->first : kGroup);
            d.peer.sin_port = htons(p.unicast_to ? p.unicast_to->second : kMdnsPort);
            cmsghdr* c = CMSG_FIRSTHDR(&d.msg);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_ifindex = p.link;
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
            (void)::sendmsg(socket_.native_handle(), &d.msg, MSG_DONTWAIT);
        }
    }

    std::uint16_t port_;
    asio::io_context io_;
    udp::socket socket_;
    asio::steady_timer timer_;
    asio::steady_timer poll_timer_;
    std::thread thread_;
    std::array<std::uint8_t, 9000> buffer_{};
    // Touched only on the responder thread.
    MdnsEngine engine_;
    std::unique_ptr<NetInterfaces> net_;
    std::unique_ptr<NetWatch> watch_;
    std::set<int> joined_;
    // Names registered, for the callers' answers.
    std::mutex mutex_;
    std::set<std::string> names_;
};

}  // namespace

Result<std::shared_ptr<MdnsResponder>> MdnsResponder::start(std::uint16_t port) {
    auto r = std::make_shared<Responder>(port);
    if (auto ok = r->open(); !ok) return Error{ok.error()};
    r->run();
    return std::shared_ptr<MdnsResponder>(r);
}

}  // namespace mirovane
