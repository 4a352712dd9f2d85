/*
 * Counts waiting writes per central, and past the limit records the heads of dropped writes. A
 * central's entry is erased once it has no waiting writes and no pending record.
 */
#include "ble_peripheral/write_backlog.h"

#include <algorithm>

namespace ble_peripheral {

bool WriteBacklog::admit(const PeripheralRequest& request, std::span<const std::uint8_t> value) {
    // A central not yet seen gets a zero-count entry here.
    auto& central = centrals_[request.client];
    if (central.waiting < limit_) {
        ++central.waiting;
        ++waiting_;
        return true;
    }
    dropped_since_drain_ = true;
    // A record keeps the request of the first drop since the last report.
    if (!central.dropped) central.dropped = WritesDropped{request, {}, false};
    auto& dropped = *central.dropped;
    const Bytes head(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(std::min(value.size(), kDroppedHeadBytes)));
    // A repeated head changes nothing; a 17th distinct head only sets `more`.
    if (std::find(dropped.heads.begin(), dropped.heads.end(), head) != dropped.heads.end()) return false;
    if (dropped.heads.size() < kMaxDroppedHeads)
        dropped.heads.push_back(head);
    else
        dropped.more = true;
    return false;
}

void WriteBacklog::taken(const std::string& client) {
    auto it = centrals_.find(client);
    // An unknown client or a zero count is ignored, so the counts never wrap.
    if (it == centrals_.end() || it->second.waiting == 0) return;
    --it->second.waiting;
    --waiting_;
    if (it->second.waiting == 0 && !it->second.dropped) centrals_.erase(it);
}

std::optional<WritesDropped> WriteBacklog::report(const std::string& client) {
    auto it = centrals_.find(client);
    // The report is held back while the central is still at its limit.
    if (it == centrals_.end() || !it->second.dropped || it->second.waiting >= limit_) return std::nullopt;
    auto report = std::move(it->second.dropped);
    it->second.dropped.reset();
    if (it->second.waiting == 0) centrals_.erase(it);
    return report;
}

bool WriteBacklog::drained_after_drops() {
    // This returns true once per burst, because the flag is cleared here.
    if (!dropped_since_drain_ || waiting_ > 0) return false;
    dropped_since_drain_ = false;
    return true;
}

}  // namespace ble_peripheral
