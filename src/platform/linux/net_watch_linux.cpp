// Link, IPv4 address and IPv4 route changes from rtnetlink. The messages themselves are not
// read: any of them means "look again", and a lost one (a full socket buffer) means the same.
#include "platform/linux/net_watch_linux.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>

#include "platform/net_watch.h"

namespace mirovane {
namespace {

namespace asio = boost::asio;

class NetlinkWatch : public NetWatch {
public:
    NetlinkWatch(asio::any_io_executor executor, int fd, std::function<void()> changed)
        : state_(std::make_shared<State>(asio::posix::stream_descriptor(executor, fd), std::move(changed))) {
        wait(state_);
    }
    ~NetlinkWatch() override {
        state_->stopped = true;
        boost::system::error_code ec;
        state_->socket.close(ec);
    }

private:
    // Shared with the pending wait, which may outlive the watch inside its io_context.
    struct State {
        State(asio::posix::stream_descriptor s, std::function<void()> c) : socket(std::move(s)), changed(std::move(c)) {}
        asio::posix::stream_descriptor socket;
        std::function<void()> changed;
        bool stopped = false;
    };

    static void wait(std::shared_ptr<State> state) {
        auto* s = state.get();
        s->socket.async_wait(asio::posix::stream_descriptor::wait_read,
                             [state = std::move(state)](boost::system::error_code ec) {
                                 if (ec || state->stopped) return;
                                 drain(state->socket.native_handle());
                                 state->changed();
                                 if (!state->stopped) wait(state);
                             });
    }

    static void drain(int fd) {
        char buffer[8192];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0 || (n < 0 && (errno == ENOBUFS || errno == EINTR))) continue;
            return;
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<NetWatch> make_system_net_watch(asio::any_io_executor executor, std::function<void()> changed) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return nullptr;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<NetlinkWatch>(std::move(executor), fd, std::move(changed));
}

}  // namespace mirovane
