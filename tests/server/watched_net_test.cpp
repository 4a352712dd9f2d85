/*
 * Tests WatchedNetInterfaces, which serves the interface list from a cache and reads the system
 * again only after a change is reported. The Fixture's make_watch stores the change callback in
 * tell so the test can fire it by hand, and the shared FakeNetInterfaces counts reads. An empty
 * read is not kept, and a watch factory returning nullptr makes every call read the system.
 */
#include "server/watched_net.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/fake/fake_net_interfaces.h"

namespace mirovane {
namespace {

// Only the name, address and up/running flags are set, which is all the list-size checks need.
NetInterface entry(const char* name, const char* address) {
    NetInterface i;
    i.name = name;
    i.address = parse_ipv4(address).value();
    i.up = i.running = true;
    return i;
}

// A watch the test fires by hand.
struct HandWatch : NetWatch {};

struct Fixture {
    boost::asio::io_context io;
    std::shared_ptr<FakeNetInterfaces> system = std::make_shared<FakeNetInterfaces>(
        std::vector{entry("lo", "127.0.0.1"), entry("eth0", "192.168.1.5")}, std::nullopt);
    std::function<void()> tell;
    // The returned HandWatch does nothing; only the stored callback matters.
    WatchedNetInterfaces::MakeWatch make_watch = [this](boost::asio::any_io_executor, std::function<void()> changed) {
        tell = std::move(changed);
        return std::make_unique<HandWatch>();
    };
};

TEST(WatchedNetInterfaces, ReadsAgainOnlyAfterTheSystemToldOfAChange) {
    Fixture f;
    WatchedNetInterfaces net(f.system, f.io.get_executor(), f.make_watch);
    EXPECT_EQ(net.ipv4_interfaces().size(), 2u);
    EXPECT_EQ(net.ipv4_interfaces().size(), 2u);
    EXPECT_EQ(f.system->interface_queries(), 1);

    f.system->set({entry("lo", "127.0.0.1")}, std::nullopt);
    EXPECT_EQ(net.ipv4_interfaces().size(), 2u);  // not told yet
    // Firing the change callback makes the next call read again, which is the second query.
    f.tell();
    EXPECT_EQ(net.ipv4_interfaces().size(), 1u);
    EXPECT_EQ(net.ipv4_interfaces().size(), 1u);
    EXPECT_EQ(f.system->interface_queries(), 2);
}

TEST(WatchedNetInterfaces, AFailedReadIsNotKeptAndWithoutAWatchEveryCallReads) {
    Fixture f;
    f.system->set({}, std::nullopt);
    WatchedNetInterfaces net(f.system, f.io.get_executor(), f.make_watch);
    // The empty result is not kept, so the next call reads again and sees lo.
    EXPECT_TRUE(net.ipv4_interfaces().empty());
    f.system->set({entry("lo", "127.0.0.1")}, std::nullopt);
    EXPECT_EQ(net.ipv4_interfaces().size(), 1u);

    WatchedNetInterfaces unwatched(f.system, f.io.get_executor(),
                                   [](boost::asio::any_io_executor, std::function<void()>) { return nullptr; });
    const int before = f.system->interface_queries();
    unwatched.ipv4_interfaces();
    unwatched.ipv4_interfaces();
    EXPECT_EQ(f.system->interface_queries(), before + 2);
}

}  // namespace
}  // namespace mirovane
