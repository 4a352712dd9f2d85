#pragma once
// The server's account of its connections: how many are open, and which are still silent
// (accepted, but no first message from the phone yet), per peer address in accept order.
// Silent connections are bounded per address and in total. Over an address's bound, that
// address's oldest silent connection is closed. Over the total, the oldest silent one of
// the address that has opened the most connections lately is closed (then of the one
// holding the most, then the oldest of all): a phone opens one, a flood many, so a flood
// from one neighbour or from many addresses closes its own connections and the phone
// gets its turn. Thread-safe.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "server/ws_options.h"

namespace mirovane {

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
public:
    // `after_burst` runs once each time the open connections fall back to an eighth of a
    // peak of at least `limits.burst` (the server gives the burst's memory back there).
    ConnectionTable(WsLimits limits, std::function<void()> after_burst);

    // One open connection; leaving its scope takes it off the table.
    class Entry {
    public:
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        // Its first message arrived: it is no longer silent and never closed to make room.
        void spoke();

    private:
        friend class ConnectionTable;
        Entry(std::shared_ptr<ConnectionTable> table, boost::asio::ip::address peer, std::uint64_t id)
            : table_(std::move(table)), peer_(std::move(peer)), id_(id) {}
        std::shared_ptr<ConnectionTable> table_;
        boost::asio::ip::address peer_;
        std::uint64_t id_;
    };

    // Counts a new, silent connection from `peer`. `close` ends it when room is needed; it
    // is called at most once, from any thread, without the table's lock held. Closes the
    // silent connections over a bound before returning.
    std::unique_ptr<Entry> add(const boost::asio::ip::address& peer, std::function<void()> close);

    // Closes one silent connection as a bound would (for a server out of descriptors);
    // false when there is none.
    bool close_oldest_silent();

    std::size_t open() const;
    std::size_t silent() const;
    const WsLimits& limits() const { return limits_; }

private:
    struct Silent {
        std::uint64_t id;
        std::function<void()> close;
    };
    struct Peer {
        std::vector<Silent> silent;  // oldest first; at most its bound plus one long
        std::uint32_t lately = 0;    // connections opened, halved every kLatelyHalfLife
    };
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLatelyHalfLife = std::chrono::seconds(10);

    // Under the lock: takes the oldest silent connection of the address that opened the
    // most lately (then of the one holding the most, then the oldest of all).
    std::function<void()> take_victim_locked();
    void age_locked(Clock::time_point now);
    void remove(const boost::asio::ip::address& peer, std::uint64_t id);
    void spoke(const boost::asio::ip::address& peer, std::uint64_t id);
    void erase_silent_locked(const boost::asio::ip::address& peer, std::uint64_t id);

    const WsLimits limits_;
    const std::function<void()> after_burst_;
    mutable std::mutex mutex_;
    std::map<boost::asio::ip::address, Peer> peers_;  // those with silent connections or opened lately
    Clock::time_point aged_ = Clock::now();
    std::size_t silent_count_ = 0;
    std::size_t open_ = 0;
    std::size_t peak_ = 0;  // open connections at most since the last burst ended
    std::uint64_t next_id_ = 1;
};

}  // namespace mirovane
