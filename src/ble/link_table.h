#pragma once
// The links of the Bluetooth transport and the reassembly of their messages: pure logic,
// with what each link carries towards its session (`Endpoint`) left to the owner.
//
// A link belongs to the central that wrote its first frame; another central's frames for
// it are ignored. At most kBleMaxLinks exist: a new one first removes the oldest link of
// the same central, or the oldest of all when that central has none, so a stranger's
// writes cannot end every paired phone's links one after another. A
// message may grow to kBleMaxMessage bytes (checked after every frame, ended or not); a
// complete one must be UTF-8. A partial message waits without a time limit.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ble/frame.h"
#include "core/utf8.h"

namespace mirovane {

inline constexpr std::size_t kBleMaxLinks = 4;

// The first 8 characters of a central's id, for log lines.
inline std::string short_id(std::string_view client) { return std::string(client.substr(0, 8)); }

template <class Endpoint>
class LinkTable {
public:
    struct Link {
        std::string client;
        std::vector<std::uint8_t> buffer;
        std::uint64_t seq = 0;  // link_count when it was made: 1 for the first
        Endpoint endpoint;
    };

    enum class Outcome {
        Ignored,   // another central's link
        Partial,   // the message goes on in later frames
        TooLong,   // the link was removed
        BadText,   // the link was removed
        Complete,  // `text` holds the message; the link stays
    };
    struct Taken {
        Outcome outcome = Outcome::Ignored;
        std::uint32_t link_id = 0;
        std::string text;
    };

    // Makes the endpoint of a new link (and is where the owner says so).
    using Starter = std::function<Endpoint(const std::string& client, std::uint32_t link_id, std::uint64_t seq)>;

    // One frame of at least the header's length from `client`.
    Taken take_frame(const std::string& client, const BleFrame& frame, const Starter& start) {
        Taken taken{Outcome::Ignored, frame.link_id, {}};
        auto it = links_.find(frame.link_id);
        if (it != links_.end() && it->second.client != client) return taken;
        if (it == links_.end()) {
            if (links_.size() >= kBleMaxLinks) links_.erase(oldest(client));
            ++link_count_;
            it = links_.emplace(frame.link_id, Link{client, {}, link_count_, start(client, frame.link_id, link_count_)})
                     .first;
        }
        auto& buffer = it->second.buffer;
        buffer.insert(buffer.end(), frame.payload.begin(), frame.payload.end());
        if (buffer.size() > kBleMaxMessage) {
            links_.erase(it);
            taken.outcome = Outcome::TooLong;
            return taken;
        }
        if (!frame.ends_message) {
            taken.outcome = Outcome::Partial;
            return taken;
        }
        taken.text.assign(buffer.begin(), buffer.end());
        buffer.clear();
        if (!is_valid_utf8(taken.text)) {
            links_.erase(it);
            taken.text.clear();
            taken.outcome = Outcome::BadText;
            return taken;
        }
        taken.outcome = Outcome::Complete;
        return taken;
    }

    Link* find(std::uint32_t link_id) {
        auto it = links_.find(link_id);
        return it == links_.end() ? nullptr : &it->second;
    }
    bool remove(std::uint32_t link_id) { return links_.erase(link_id) > 0; }
    void drop_central(const std::string& client) {
        std::erase_if(links_, [&](const auto& entry) { return entry.second.client == client; });
    }
    void clear() { links_.clear(); }
    std::size_t size() const { return links_.size(); }
    const std::map<std::uint32_t, Link>& links() const { return links_; }

private:
    typename std::map<std::uint32_t, Link>::iterator oldest(const std::string& client) {
        auto first = links_.end(), own = links_.end();
        for (auto it = links_.begin(); it != links_.end(); ++it) {
            if (first == links_.end() || it->second.seq < first->second.seq) first = it;
            if (it->second.client == client && (own == links_.end() || it->second.seq < own->second.seq)) own = it;
        }
        return own != links_.end() ? own : first;
    }

    std::map<std::uint32_t, Link> links_;
    std::uint64_t link_count_ = 0;
};

}  // namespace mirovane
