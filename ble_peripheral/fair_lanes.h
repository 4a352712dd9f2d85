#pragma once
// Items waiting for one taker, in lanes: one per central and one for what the system
// itself reports. The taker serves the system lane first, then the centrals' lanes in
// turn (round robin), oldest first within a lane, so a central that sends faster than
// the taker takes delays another by at most one of its items per turn.
//
// What waits is bounded: per lane and in all lanes together, in items and in bytes (the
// caller says what an item costs). A lane that would go beyond its bound, or the lane
// holding the most when all together would, is cut: everything it holds is dropped, and
// the taker finds one cut report in its place, before anything the lane gets later
// (cuts that follow before the report is taken leave that one report). System items are
// neither counted nor dropped. A held lane is passed over, but for its cut report, until
// it is released; it still fills and is still cut. Pure logic: the caller locks and
// destroys what was dropped.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ble_peripheral {

struct FairLimits {
    std::size_t lane_items;
    std::size_t lane_bytes;
    std::size_t total_items;
    std::size_t total_bytes;
};

enum class Pushed { Queued, Cut, Closed };

template <class T>
class FairLanes {
public:
    struct Taken {
        std::string lane;      // empty for a system item
        std::optional<T> item;  // nullopt: the lane's cut report
    };

    explicit FairLanes(FairLimits limits) : limits_(limits) {}

    void push_system(T item) { system_.push_back(std::move(item)); }

    // Queued, or Cut when this lane was cut (the item is dropped with it). What any cut
    // drops is moved to `dropped`.
    Pushed push(const std::string& lane, T item, std::size_t bytes, std::vector<T>& dropped) {
        Lane& own = lanes_[lane];
        if (own.items.size() + 1 > limits_.lane_items || own.bytes + bytes > limits_.lane_bytes)
            return cut_own(lane, own, std::move(item), dropped);
        while (items_ + 1 > limits_.total_items || bytes_ + bytes > limits_.total_bytes) {
            const bool by_items = items_ + 1 > limits_.total_items;
            auto weight = [&](const Lane& l) { return by_items ? l.items.size() : l.bytes; };
            // The pushing lane counts with this item and loses ties.
            const std::size_t own_weight = weight(own) + (by_items ? 1 : bytes);
            auto heaviest = lanes_.end();
            for (auto it = lanes_.begin(); it != lanes_.end(); ++it)
                if (&it->second != &own && weight(it->second) > own_weight &&
                    (heaviest == lanes_.end() || weight(it->second) > weight(heaviest->second)))
                    heaviest = it;
            if (heaviest == lanes_.end()) return cut_own(lane, own, std::move(item), dropped);
            cut(heaviest->first, heaviest->second, dropped);
        }
        if (!listed(own)) turn_.push_back(lane);
        own.items.emplace_back(std::move(item), bytes);
        own.bytes += bytes;
        ++items_;
        bytes_ += bytes;
        return Pushed::Queued;
    }

    std::optional<Taken> take() {
        if (!system_.empty()) {
            Taken taken{{}, std::move(system_.front())};
            system_.pop_front();
            return taken;
        }
        auto next = std::find_if(turn_.begin(), turn_.end(), [&](const std::string& name) { return servable(name); });
        if (next == turn_.end()) return std::nullopt;
        std::string name = std::move(*next);
        turn_.erase(next);
        auto it = lanes_.find(name);
        Lane& lane = it->second;
        Taken taken{name, std::nullopt};
        if (lane.cut) {
            lane.cut = false;
        } else {
            auto& [item, bytes] = lane.items.front();
            taken.item = std::move(item);
            lane.bytes -= bytes;
            bytes_ -= bytes;
            --items_;
            lane.items.pop_front();
        }
        if (listed(lane))
            turn_.push_back(std::move(name));
        else
            lanes_.erase(it);
        return taken;
    }

    // Everything held goes to `dropped`, cut reports too.
    void clear(std::vector<T>& dropped) {
        for (auto& item : system_) dropped.push_back(std::move(item));
        for (auto& [name, lane] : lanes_)
            for (auto& entry : lane.items) dropped.push_back(std::move(entry.first));
        system_.clear();
        lanes_.clear();
        turn_.clear();
        items_ = bytes_ = 0;
    }

    void hold(const std::string& lane) { held_.insert(lane); }
    void release(const std::string& lane) { held_.erase(lane); }

    // Something can be taken now.
    bool ready() const {
        return !system_.empty() ||
               std::any_of(turn_.begin(), turn_.end(), [&](const std::string& name) { return servable(name); });
    }
    // Nothing waits, held or not.
    bool empty() const { return system_.empty() && turn_.empty(); }
    std::size_t items() const { return items_; }
    std::size_t bytes() const { return bytes_; }
    std::size_t items(const std::string& lane) const {
        auto it = lanes_.find(lane);
        return it == lanes_.end() ? 0 : it->second.items.size();
    }

private:
    struct Lane {
        std::deque<std::pair<T, std::size_t>> items;  // with what each costs
        std::size_t bytes = 0;
        bool cut = false;  // a cut report waits before the items
    };
    static bool listed(const Lane& lane) { return lane.cut || !lane.items.empty(); }
    bool servable(const std::string& name) const { return !held_.count(name) || lanes_.at(name).cut; }

    void cut(const std::string& name, Lane& lane, std::vector<T>& dropped) {
        if (!listed(lane)) turn_.push_back(name);
        for (auto& entry : lane.items) dropped.push_back(std::move(entry.first));
        items_ -= lane.items.size();
        bytes_ -= lane.bytes;
        lane.items.clear();
        lane.bytes = 0;
        lane.cut = true;
    }
    Pushed cut_own(const std::string& name, Lane& lane, T item, std::vector<T>& dropped) {
        cut(name, lane, dropped);
        dropped.push_back(std::move(item));
        return Pushed::Cut;
    }

    FairLimits limits_;
    std::deque<T> system_;
    std::map<std::string, Lane> lanes_;  // only lanes with something to take
    std::deque<std::string> turn_;       // those lanes, in the order they are served
    std::set<std::string> held_;
    std::size_t items_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace ble_peripheral
