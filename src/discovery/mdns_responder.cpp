#include "discovery/mdns_responder.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "core/panic.h"

namespace mirovane {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

const asio::ip::address_v4 kGroup = asio::ip::make_address_v4("224.0.0.251");

std::vector<asio::ip::address_v4> multicast_interfaces() {
    std::vector<asio::ip::address_v4> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        out.push_back(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
    }
    ::freeifaddrs(list);
    return out;
}

// Handlers capture `this`, never a strong handle: the destructor stops and joins the thread
// first, so no handler runs afterwards, and the last handle is never dropped on the
// responder's own thread (where joining would be impossible).
class Responder : public MdnsResponder {
public:
    explicit Responder(std::uint16_t port) : port_(port), socket_(io_), timer_(io_) {}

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
        socket_.set_option(asio::ip::multicast::hops(255), ec);
        socket_.set_option(asio::ip::multicast::enable_loopback(true), ec);
        for (const auto& addr : multicast_interfaces()) {
            socket_.set_option(asio::ip::multicast::join_group(kGroup, addr), ec);
            if (!ec) interfaces_.push_back(addr);
        }
        if (interfaces_.empty()) return err("no network interface could join the multicast DNS group");
        return {};
    }

    void run() {
        receive();
        thread_ = std::thread([self = this] {
            for (;;) {
                try {
                    self->io_.run();
                    return;
                } catch (const Panic&) {
                    // Reported by the hook; the responder keeps answering.
                }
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

private:
    static std::string lower(std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }

    void receive() {
        socket_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                auto replies = engine_.on_packet(std::span(buffer_.data(), n), from_.address().to_v4().to_uint(),
                                                 from_.port());
                send(replies);
            }
            receive();
        });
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

    void send(const std::vector<Outgoing>& packets) {
        boost::system::error_code ec;
        for (const auto& p : packets) {
            if (p.unicast_to) {
                udp::endpoint to(asio::ip::address_v4(p.unicast_to->first), p.unicast_to->second);
                socket_.send_to(asio::buffer(p.bytes), to, 0, ec);
                continue;
            }
            for (const auto& addr : interfaces_) {
                socket_.set_option(asio::ip::multicast::outbound_interface(addr), ec);
                socket_.send_to(asio::buffer(p.bytes), udp::endpoint(kGroup, kMdnsPort), 0, ec);
            }
        }
    }

    std::uint16_t port_;
    asio::io_context io_;
    udp::socket socket_;
    asio::steady_timer timer_;
    std::thread thread_;
    std::vector<asio::ip::address_v4> interfaces_;
    std::array<std::uint8_t, 9000> buffer_{};
    udp::endpoint from_;
    MdnsEngine engine_;  // touched only on the responder thread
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
