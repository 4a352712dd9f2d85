// Feeds arbitrary bytes to the multicast DNS parser and to a responder engine holding one
// service, as a query from the network (multicast and legacy unicast sources). Every reply
// stays within its size cap.
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "discovery/dns_message.h"
#include "discovery/mdns_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static mirovane::MdnsEngine* engine = [] {
        auto* e = new mirovane::MdnsEngine();
        mirovane::ServiceInfo info{"_mirovane._tcp.local.", "Study PC", "Study-PC-mirovane.local.", "192.168.1.20",
                                   47821, {{"os", "linux"}, {"v", "1"}}, 120, 4500};
        auto now = mirovane::MdnsEngine::Clock::now();
        e->set_links({mirovane::MdnsLink{2, {{0x0A000001, 8}}}}, now);
        (void)e->add(info, now);
        return e;
    }();
    std::span<const std::uint8_t> bytes(data, size);
    if (auto m = mirovane::dns::parse(bytes)) {
        // Whatever parses must serialize and parse again.
        if (!mirovane::dns::parse(mirovane::dns::serialize(*m))) __builtin_trap();
    }
    // Far apart in time, so the once-a-second limit never hides an answer.
    static auto now = mirovane::MdnsEngine::Clock::now();
    now += std::chrono::seconds(2);
    for (std::uint16_t port : {5353, 40000}) {
        const std::size_t cap = port == 5353 ? mirovane::kMaxMulticastReply : mirovane::kMaxLegacyReply;
        for (const auto& out : engine->on_packet(bytes, 0x0A000002, port, 2, now))
            if (out.bytes.size() > cap) std::abort();
    }
    return 0;
}
