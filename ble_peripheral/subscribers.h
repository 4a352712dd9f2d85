#pragma once
// The last known subscribers of each characteristic, and what changed since: ids that
// came (in the new list's order), then ids that went (in the old list's order). An id
// listed twice among the new ones is reported twice. Safe to use from any thread.
#include <map>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "ble_peripheral/uuid.h"

namespace ble_peripheral {

struct SubscriberChange {
    std::vector<std::string> added;
    std::vector<std::string> removed;
};

// The pure comparison; `previous` absent means the characteristic had no entry yet.
SubscriberChange diff_subscribers(const std::vector<std::string>* previous, const std::vector<std::string>& current);

class SubscriberTable {
public:
    // Stores `current` as the characteristic's list and gives the change.
    SubscriberChange update(const Uuid& service, const Uuid& characteristic, std::vector<std::string> current);
    std::vector<std::string> current(const Uuid& service, const Uuid& characteristic) const;

private:
    mutable std::shared_mutex mutex_;
    std::map<std::pair<Uuid, Uuid>, std::vector<std::string>> lists_;
};

}  // namespace ble_peripheral
