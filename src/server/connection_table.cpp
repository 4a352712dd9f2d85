/*
 * Tracks open connections per peer address. For each address it keeps, in arrival order, the
 * silent ones (not yet spoken) with their close callbacks. add registers a connection and closes
 * silent connections when the per-address or total limits are exceeded. The returned Entry calls
 * spoke and, when destroyed, remove. A decaying "lately" count per address decides which address
 * loses a silent connection first. All state is guarded by mutex_, while close callbacks and
 * after_burst_ run only after the lock is released.
 */
#include "server/connection_table.h"

#include <algorithm>
#include <tuple>

namespace mirovane {

namespace {

// Past this many addresses, those with nothing silent are forgotten at once, so that a
// flood from ever new addresses cannot grow the table.
constexpr std::size_t kPeersRemembered = 1024;

}  // namespace

ConnectionTable::ConnectionTable(WsLimits limits, std::function<void()> after_burst)
    : limits_(limits), after_burst_(std::move(after_burst)) {}

// Removing on destruction keeps open_ and the silent queues matched to the live Entry objects.
ConnectionTable::Entry::~Entry() { table_->remove(peer_, id_); }

void ConnectionTable::Entry::spoke() { table_->spoke(peer_, id_); }

std::unique_ptr<ConnectionTable::Entry> ConnectionTable::add(const boost::asio::ip::address& peer,
                                                             std::function<void()> close) {
    std::vector<std::function<void()>> victims;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        age_locked(Clock::now());
        id = next_id_++;
        ++open_;
        peak_ = std::max(peak_, open_);
        // Creates the address's record on its first connection.
        Peer& mine = peers_[peer];
        ++mine.lately;
        mine.silent.push_back({id, std::move(close)});
        ++silent_count_;
        // The address's own oldest first: its newest connection is the one a phone just made.
        while (mine.silent.size() > limits_.silent_per_peer) {
            victims.push_back(std::move(mine.silent.front().close));
            mine.silent.erase(mine.silent.begin());
            --silent_count_;
        }
        while (silent_count_ > limits_.silent_total) victims.push_back(take_victim_locked());
    }
    // Closes run outside the lock, so a close that leads to an Entry being destroyed (and thus
    // remove) does not run while mutex_ is held.
    for (auto& close : victims)
        if (close) close();
    // The Entry receives shared_from_this(), so the table must already be owned by a
    // std::shared_ptr when add is called.
    return std::unique_ptr<Entry>(new Entry(shared_from_this(), peer, id));
}

void ConnectionTable::age_locked(Clock::time_point now) {
    // Each half-life halves every lately count; for example, 5 becomes 2, then 1, then 0.
    const bool half_life = now - aged_ >= kLatelyHalfLife;
    const bool crowded = peers_.size() > kPeersRemembered;
    if (!half_life && !crowded) return;
    if (half_life) aged_ = now;
    for (auto it = peers_.begin(); it != peers_.end();) {
        if (half_life) it->second.lately /= 2;
        // An address with no silent connections is forgotten once its count reaches 0, or at once
        // when more than kPeersRemembered addresses are known.
        const bool forget = it->second.silent.empty() && (it->second.lately == 0 || crowded);
        it = forget ? peers_.erase(it) : std::next(it);
    }
}

std::function<void()> ConnectionTable::take_victim_locked() {
    auto rank = [](const Peer& p) {
        // Ranks by lately, then by queue length. On a tie the address whose oldest silent
        // connection is oldest wins, because ~id is larger for smaller ids.
        return std::make_tuple(p.lately, p.silent.size(), ~p.silent.front().id);
    };
    auto busiest = peers_.end();
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
        if (it->second.silent.empty()) continue;
        if (busiest == peers_.end() || rank(it->second) > rank(busiest->second)) busiest = it;
    }
    // Returns an empty function when no address has a silent connection; callers treat that as
    // nothing to close.
    if (busiest == peers_.end()) return {};
    auto& queue = busiest->second.silent;
    auto close = std::move(queue.front().close);
    queue.erase(queue.begin());
    --silent_count_;
    return close;
}

bool ConnectionTable::close_oldest_silent() {
    std::function<void()> close;
    {
        std::lock_guard lock(mutex_);
        close = take_victim_locked();
    }
    if (!close) return false;
    close();
    return true;
}

void ConnectionTable::erase_silent_locked(const boost::asio::ip::address& peer, std::uint64_t id) {
    auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    auto& queue = it->second.silent;
    auto found = std::find_if(queue.begin(), queue.end(), [id](const Silent& s) { return s.id == id; });
    if (found == queue.end()) return;  // already closed to make room, or spoke
    queue.erase(found);
    --silent_count_;
}

// A connection that spoke leaves its silent queue but still counts in open_ until remove.
void ConnectionTable::spoke(const boost::asio::ip::address& peer, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    erase_silent_locked(peer, id);
}

void ConnectionTable::remove(const boost::asio::ip::address& peer, std::uint64_t id) {
    bool burst_over = false;
    {
        std::lock_guard lock(mutex_);
        erase_silent_locked(peer, id);
        --open_;
        // A burst ends once open falls to an eighth of a peak of at least limits_.burst. For
        // example, with a peak of 80, reaching 10 open fires after_burst_ and resets the peak to
        // 10, so it fires once per burst.
        if (peak_ >= limits_.burst && open_ <= peak_ / 8) {
            burst_over = true;
            peak_ = open_;
        }
    }
    if (burst_over && after_burst_) after_burst_();
}

std::size_t ConnectionTable::open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t ConnectionTable::silent() const {
    std::lock_guard lock(mutex_);
    return silent_count_;
}

}  // namespace mirovane
