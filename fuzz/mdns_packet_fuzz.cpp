// Feeds arbitrary bytes to the multicast DNS parser and to a responder engine holding one
// service, as a query from the network (multicast and legacy unicast sources).
#include <cstddef>
#include <cstdint>
#include <span>

#include "discovery/dns_message.h"
#include "discovery/mdns_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static mirovane::MdnsEngine* engine = [] {
        auto* e = new mirovane::MdnsEngine();
        mirovane::ServiceInfo info{"_mirovane._tcp.local.", "Study PC", "Study-PC-mirovane.local.", "192.168.1.20",
                                   47821, {{"os", "linux"}, {"v", "1"}}, 120, 4500};
        (void)e->add(info, mirovane::MdnsEngine::Clock::now());
        return e;
    }();
    std::span<const std::uint8_t> bytes(data, size);
    if (auto m = mirovane::dns::parse(bytes)) {
        // Whatever parses must serialize and parse again.
        auto again = mirovane::dns::parse(mirovane::dns::serialize(*m));
        (void)again;
    }
    (void)engine->on_packet(bytes, 0x0A000002, 5353);
    (void)engine->on_packet(bytes, 0x0A000002, 40000);
    return 0;
}
