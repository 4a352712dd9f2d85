// The cost of hostile multicast DNS packets to the responder's engine: the largest packets
// the responder reads (9000 bytes), built to make one packet cause as much work and as large
// a reply as possible. Prints the time per packet and the reply size; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "discovery/announce.h"
#include "discovery/mdns_engine.h"

using namespace mirovane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPacket = 9000;

void put16(std::vector<std::uint8_t>& p, std::uint16_t v) {
    p.push_back(std::uint8_t(v >> 8));
    p.push_back(std::uint8_t(v));
}

// A header, one question for the service type, then one name of 250 bytes that every
// following question (or known answer) points at: questions up to `questions`, then known
// answers until the packet is full.
std::vector<std::uint8_t> pointer_flood(bool answers, bool to_type = false, std::size_t questions_max = 65535) {
    std::vector<std::uint8_t> p;
    put16(p, 0x1234);
    put16(p, 0);
    put16(p, 0);  // counts patched below
    put16(p, 0);
    put16(p, 0);
    put16(p, 0);
    std::uint16_t questions = 0, records = 0;
    for (std::string label : {"_mirovane", "_tcp", "local"}) {
        p.push_back(std::uint8_t(label.size()));
        p.insert(p.end(), label.begin(), label.end());
    }
    p.push_back(0);
    put16(p, dns::kTypePtr);
    put16(p, dns::kClassIn);
    ++questions;
    // The long name, as the name of a second question.
    const std::uint16_t long_at = std::uint16_t(p.size());
    for (int i = 0; i < 3; ++i) {
        p.push_back(62);
        p.insert(p.end(), 62, std::uint8_t('a' + i));
    }
    p.push_back(60);
    p.insert(p.end(), 60, 'z');
    p.push_back(0);
    put16(p, dns::kTypePtr);
    put16(p, dns::kClassIn);
    ++questions;
    if (!answers) {
        while (p.size() + 6 <= kPacket && questions < questions_max) {
            put16(p, std::uint16_t(0xC000 | (to_type ? 12 : long_at)));
            put16(p, dns::kTypePtr);
            put16(p, dns::kClassIn);
            ++questions;
        }
    }
    if (answers || questions >= questions_max) {
        while (p.size() + 12 <= kPacket) {
            put16(p, std::uint16_t(0xC000 | long_at));
            put16(p, dns::kTypeTxt);
            put16(p, dns::kClassIn);
            put16(p, 0);
            put16(p, 4500);
            put16(p, 0);
            ++records;
        }
    }
    p[4] = std::uint8_t(questions >> 8);
    p[5] = std::uint8_t(questions);
    p[6] = std::uint8_t(records >> 8);
    p[7] = std::uint8_t(records);
    return p;
}

// One browse question and as many known answers as fit, each a pointer record of the kind
// a busy network holds, every name compressed.
std::vector<std::uint8_t> known_answer_list() {
    dns::Message m;
    m.questions.push_back({dns::split_name("_mirovane._tcp.local."), dns::kTypePtr, dns::kClassIn, false});
    auto p = dns::serialize(m);
    std::uint16_t records = 0;
    for (int i = 0; p.size() + 40 <= kPacket; ++i, ++records) {
        const std::string label = "Computer number " + std::to_string(1000 + i);
        for (int v : {0xC0, 12, 0, 12, 0, 1, 0, 0, 0x11, 0x94, 0}) p.push_back(std::uint8_t(v));
        p.push_back(std::uint8_t(label.size() + 3));
        p.push_back(std::uint8_t(label.size()));
        p.insert(p.end(), label.begin(), label.end());
        p.push_back(0xC0);
        p.push_back(12);
    }
    p[6] = std::uint8_t(records >> 8);
    p[7] = std::uint8_t(records);
    return p;
}

std::vector<std::uint8_t> plain_query() {
    dns::Message m;
    m.id = 0x1234;
    m.questions.push_back({dns::split_name("_mirovane._tcp.local."), dns::kTypePtr, dns::kClassIn, false});
    return dns::serialize(m);
}

void measure(const char* name, const std::vector<std::uint8_t>& packet, std::uint16_t from_port) {
    MdnsEngine engine;
    engine.set_links({MdnsLink{2, {{0xC0A80114, 24}}}}, Clock::now());
    (void)engine.add(service_info_for(HostInfo{"Study PC", "192.168.1.20", kHelperPort}), Clock::now());
    (void)engine.on_timer(Clock::now() + std::chrono::seconds(5));
    std::size_t reply = 0;
    std::vector<double> runs;
    auto now = Clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 200; ++i) {
        now += std::chrono::seconds(2);  // beyond the once-a-second limit: every run answers
        auto t0 = Clock::now();
        auto out = engine.on_packet(packet, 0xC0A80102, from_port, 2, now);
        runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        reply = 0;
        for (const auto& o : out) reply += o.bytes.size();
    }
    std::sort(runs.begin(), runs.end());
    std::printf("%-36s %5zu bytes in, %6zu bytes out, median %8.1f us, max %8.1f us\n", name, packet.size(), reply,
                runs[runs.size() / 2], runs.back());
}

}  // namespace

int main() {
    measure("plain browse, legacy unicast", plain_query(), 40000);
    measure("pointer questions, multicast", pointer_flood(false), 5353);
    measure("pointer questions, legacy unicast", pointer_flood(false), 40000);
    measure("type pointers, legacy unicast", pointer_flood(false, true), 40000);
    measure("pointer known answers, multicast", pointer_flood(true), 5353);
    // The largest packets that pass the question limit.
    measure("256 pointer questions, then answers", pointer_flood(false, false, 256), 40000);
    measure("256 type pointers, then answers", pointer_flood(false, true, 256), 40000);
    measure("honest known-answer list, multicast", known_answer_list(), 5353);
    return 0;
}
