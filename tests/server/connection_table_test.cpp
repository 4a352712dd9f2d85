#include "server/connection_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mirovane {
namespace {

using boost::asio::ip::make_address;

// A table whose closes are recorded by name instead of closing anything.
struct Recorder {
    explicit Recorder(WsLimits limits) : table(std::make_shared<ConnectionTable>(limits, [this] { ++bursts_over; })) {}

    void add(const std::string& name, const char* peer) {
        entries[name] = table->add(make_address(peer), [this, name] { closed.push_back(name); });
    }

    std::vector<std::string> closed;
    int bursts_over = 0;
    std::shared_ptr<ConnectionTable> table;
    std::map<std::string, std::unique_ptr<ConnectionTable::Entry>> entries;  // goes first
};

WsLimits limits(std::size_t per_peer, std::size_t total, std::size_t burst = 1000) {
    WsLimits l;
    l.silent_per_peer = per_peer;
    l.silent_total = total;
    l.burst = burst;
    return l;
}

TEST(ConnectionTable, AnAddressOverItsBoundLosesItsOwnOldestSilentConnection) {
    Recorder r(limits(3, 100));
    r.add("a1", "10.0.0.5");
    r.add("a2", "10.0.0.5");
    r.entries["a2"]->spoke();  // a phone that has greeted is never closed to make room
    r.add("b1", "10.0.0.6");
    r.add("a3", "10.0.0.5");
    r.add("a4", "10.0.0.5");
    EXPECT_EQ(r.closed, std::vector<std::string>{});
    r.add("a5", "10.0.0.5");
    r.add("a6", "10.0.0.5");
    EXPECT_EQ(r.closed, (std::vector<std::string>{"a1", "a3"}));
    EXPECT_EQ(r.table->silent(), 4u);  // a4, a5, a6, b1
    EXPECT_EQ(r.table->open(), 7u);
}

// Over the total, the address that opened the most connections lately gives up its oldest
// silent one, so a phone's single connection outlasts a flood from any number of addresses.
TEST(ConnectionTable, OverTheTotalTheBusiestAddressGivesWay) {
    struct Case {
        const char* name;
        std::size_t per_peer;
        std::vector<std::pair<std::string, const char*>> adds;
        std::vector<std::string> closed;
    };
    const Case cases[] = {
        {"the address that opened the most",
         16,
         {{"f1", "10.0.0.9"}, {"p1", "10.0.0.5"}, {"f2", "10.0.0.9"}, {"g1", "10.0.0.8"}, {"f3", "10.0.0.9"}},
         {"f1"}},
        {"the phone is the oldest, but opened fewer",
         1,
         {{"p1", "10.0.0.5"}, {"f1", "10.0.0.9"}, {"f2", "10.0.0.9"}, {"g1", "10.0.0.8"}, {"g2", "10.0.0.8"},
          {"h1", "10.0.0.7"}, {"h2", "10.0.0.7"}},
         {"f1", "g1", "f2", "h1"}},
        {"as many opened and held: the oldest",
         16,
         {{"f1", "10.0.0.9"}, {"g1", "10.0.0.8"}, {"g2", "10.0.0.8"}, {"f2", "10.0.0.9"}, {"p1", "10.0.0.5"}},
         {"f1"}},
        {"one connection from each of many addresses: the oldest",
         16,
         {{"f1", "10.0.1.1"}, {"f2", "10.0.1.2"}, {"f3", "10.0.1.3"}, {"f4", "10.0.1.4"}, {"p1", "10.0.0.5"},
          {"f5", "10.0.1.5"}, {"f6", "10.0.1.6"}},
         {"f1", "f2", "f3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r(limits(c.per_peer, c.per_peer == 1 ? 3 : 4));
        for (const auto& [name, peer] : c.adds) r.add(name, peer);
        EXPECT_EQ(r.closed, c.closed);
        EXPECT_LE(r.table->silent(), 4u);
    }
}

TEST(ConnectionTable, ConnectionsThatSpokeOrEndedLeaveNothingToClose) {
    Recorder r(limits(16, 100));
    EXPECT_FALSE(r.table->close_oldest_silent());
    r.add("a", "10.0.0.5");
    r.add("b", "10.0.0.5");
    r.add("c", "10.0.0.6");
    r.entries["a"]->spoke();
    r.entries.erase("c");
    EXPECT_TRUE(r.table->close_oldest_silent());
    EXPECT_EQ(r.closed, std::vector<std::string>{"b"});
    EXPECT_FALSE(r.table->close_oldest_silent());
    r.entries.clear();
    EXPECT_EQ(r.table->open(), 0u);
    EXPECT_EQ(r.table->silent(), 0u);
}

// The burst's end is told once, when most of it has gone, and again after the next burst.
TEST(ConnectionTable, TheEndOfEachBurstIsToldOnce) {
    Recorder r(limits(1000, 1000, 16));
    r.add("phone", "10.0.0.5");
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 15; ++i) r.add("f" + std::to_string(i), "10.0.0.9");
        for (int i = 0; i < 12; ++i) r.entries.erase("f" + std::to_string(i));
        EXPECT_EQ(r.bursts_over, round - 1) << "4 of 16 still open";
        r.entries.erase("f12");
        r.entries.erase("f13");
        EXPECT_EQ(r.bursts_over, round) << "2 of 16 open";
        r.entries.erase("f14");
        EXPECT_EQ(r.bursts_over, round);
    }
}

}  // namespace
}  // namespace mirovane
