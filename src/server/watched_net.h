#pragma once
// The computer's IPv4 interfaces as last read, read again only once the system has told of
// a change of its links, IPv4 addresses or routes: a caller that asks every second (the
// page's status) then costs no system queries while the network stays as it is. Without
// such notices every call reads afresh.
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/net_watch_linux.h"
#include "platform/net_interfaces.h"
#include "platform/net_watch.h"

namespace mirovane {

class WatchedNetInterfaces final : public NetInterfaces {
public:
    using MakeWatch =
        std::function<std::unique_ptr<NetWatch>(boost::asio::any_io_executor, std::function<void()> changed)>;

    // The watch calls back on `executor`, and is dropped there.
    WatchedNetInterfaces(std::shared_ptr<NetInterfaces> system, boost::asio::any_io_executor executor,
                         MakeWatch make_watch = make_system_net_watch);
    ~WatchedNetInterfaces() override;

    std::vector<NetInterface> ipv4_interfaces() override;
    std::optional<Ipv4> route_source(Ipv4 dst, std::uint16_t port) override {
        return system_->route_source(dst, port);
    }

private:
    std::shared_ptr<NetInterfaces> system_;
    boost::asio::any_io_executor executor_;
    std::shared_ptr<std::atomic<bool>> changed_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<NetWatch> watch_;
    std::mutex mutex_;
    std::vector<NetInterface> last_;
};

}  // namespace mirovane
