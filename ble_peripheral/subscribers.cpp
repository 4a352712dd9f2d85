/*
 * Keeps the last subscriber list per (service, characteristic) pair and reports how each new list
 * differs from it. update holds the exclusive lock across lookup, diff and store, so two updates
 * of one key each diff against what the other stored.
 */
#include "ble_peripheral/subscribers.h"

#include <algorithm>
#include <mutex>

namespace ble_peripheral {

namespace {
bool contains(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}
}  // namespace

SubscriberChange diff_subscribers(const std::vector<std::string>* previous, const std::vector<std::string>& current) {
    SubscriberChange change;
    // With no earlier entry, every current id counts as added, repeats included.
    if (!previous) {
        change.added = current;
        return change;
    }
    // Example: previous {a, b} and current {b, c} give added {c} and removed {a}.
    for (const auto& id : current)
        if (!contains(*previous, id)) change.added.push_back(id);
    for (const auto& id : *previous)
        if (!contains(current, id)) change.removed.push_back(id);
    return change;
}

SubscriberChange SubscriberTable::update(const Uuid& service, const Uuid& characteristic,
                                         std::vector<std::string> current) {
    std::unique_lock lock(mutex_);
    auto key = std::make_pair(service, characteristic);
    auto it = lists_.find(key);
    // The diff must run before the move below empties `current`.
    auto change = diff_subscribers(it == lists_.end() ? nullptr : &it->second, current);
    lists_[key] = std::move(current);
    return change;
}

std::vector<std::string> SubscriberTable::current(const Uuid& service, const Uuid& characteristic) const {
    std::shared_lock lock(mutex_);
    auto it = lists_.find(std::make_pair(service, characteristic));
    // An unknown key and a stored empty list both give an empty list.
    return it == lists_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace ble_peripheral
