#include "discovery/mdns_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "discovery/announce.h"

namespace mirovane {
namespace {

using namespace dns;
using namespace std::chrono_literals;
using Clock = MdnsEngine::Clock;

ServiceInfo study_pc() { return service_info_for(HostInfo{"Study PC", "192.168.1.20", 47821}); }

std::vector<std::uint8_t> query(std::string_view name, std::uint16_t type, std::vector<Record> known = {},
                                std::uint16_t id = 0) {
    Message m;
    m.id = id;
    m.questions.push_back({split_name(name), type, kClassIn, true});
    m.answers = std::move(known);
    return serialize(m);
}

const Record* find(const std::vector<Record>& list, std::string_view name, std::uint16_t type) {
    for (const auto& r : list)
        if (same_name(r.name, split_name(name)) && r.type == type) return &r;
    return nullptr;
}

TEST(MdnsNames, HostAndInstanceNames) {
    struct Case {
        const char* computer;
        const char* host;
        const char* full;
    };
    const Case cases[] = {
        {"Study PC", "Study-PC-mirovane.local.", "Study PC._mirovane._tcp.local."},
        {"Living Room", "Living-Room-mirovane.local.", "Living Room._mirovane._tcp.local."},
        {"Caf\xC3\xA9", "Caf--mirovane.local.", "Caf\xC3\xA9._mirovane._tcp.local."},
        {"a.b", "a-b-mirovane.local.", "a.b._mirovane._tcp.local."},
        {"", "-mirovane.local.", "._mirovane._tcp.local."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.computer);
        ServiceInfo info = service_info_for(HostInfo{c.computer, "10.0.0.1", 47821});
        EXPECT_EQ(info.host, c.host);
        EXPECT_EQ(info.full_name(), c.full);
        EXPECT_EQ(info.txt, (std::vector<std::pair<std::string, std::string>>{{"os", "linux"}, {"v", "1"}}));
    }
    // An empty name or one too long for a DNS label cannot be announced.
    EXPECT_FALSE(MdnsEngine::validate(service_info_for(HostInfo{"", "10.0.0.1", 47821})));
    EXPECT_FALSE(MdnsEngine::validate(service_info_for(HostInfo{std::string(60, 'x'), "10.0.0.1", 47821})));
    EXPECT_FALSE(MdnsEngine::validate(service_info_for(HostInfo{"PC", "not-an-ip", 47821})));
    EXPECT_TRUE(MdnsEngine::validate(service_info_for(HostInfo{"PC", "127.0.0.1", 47821})));
}

TEST(MdnsEngine, BrowseGetsPointerWithServiceRecordsAsAdditionals) {
    MdnsEngine engine;
    ASSERT_TRUE(engine.add(study_pc(), Clock::now()));
    auto out = engine.on_packet(query("_mirovane._tcp.local.", kTypePtr), 0x0A000002, 5353);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].unicast_to);
    auto reply = parse(out[0].bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 0);
    EXPECT_EQ(reply->flags, 0x8400);
    EXPECT_TRUE(reply->questions.empty());
    const Record* ptr = find(reply->answers, "_mirovane._tcp.local.", kTypePtr);
    ASSERT_TRUE(ptr);
    EXPECT_EQ(ptr->ttl, 4500u);
    EXPECT_FALSE(ptr->cache_flush);
    EXPECT_EQ(ptr->target, (Name{"Study PC", "_mirovane", "_tcp", "local"}));
    const Record* srv = find(reply->additionals, "Study PC._mirovane._tcp.local.", kTypeSrv);
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->port, 47821);
    EXPECT_EQ(srv->ttl, 4500u);
    EXPECT_TRUE(srv->cache_flush);
    EXPECT_EQ(join_name(srv->target), "Study-PC-mirovane.local.");
    const Record* txt = find(reply->additionals, "Study PC._mirovane._tcp.local.", kTypeTxt);
    ASSERT_TRUE(txt);
    EXPECT_EQ(txt->rdata, txt_rdata({"os=linux", "v=1"}));
    const Record* a = find(reply->additionals, "study-pc-MIROVANE.local.", kTypeA);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ttl, 120u);
    EXPECT_EQ(a->rdata, (std::vector<std::uint8_t>{192, 168, 1, 20}));
}

TEST(MdnsEngine, AnswersByQuestion) {
    MdnsEngine engine;
    ASSERT_TRUE(engine.add(study_pc(), Clock::now()));
    struct Case {
        const char* name;
        const char* qname;
        std::uint16_t type;
        std::vector<std::uint16_t> answer_types;
    };
    const Case cases[] = {
        {"instance SRV", "Study PC._mirovane._tcp.local.", kTypeSrv, {kTypeSrv}},
        {"instance TXT", "study pc._mirovane._tcp.local.", kTypeTxt, {kTypeTxt}},
        {"instance ANY", "Study PC._mirovane._tcp.local.", kTypeAny, {kTypeSrv, kTypeTxt}},
        {"host A", "Study-PC-mirovane.local.", kTypeA, {kTypeA}},
        {"host AAAA", "Study-PC-mirovane.local.", kTypeAaaa, {}},
        {"service enumeration", "_services._dns-sd._udp.local.", kTypePtr, {kTypePtr}},
        {"other service", "_http._tcp.local.", kTypePtr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = engine.on_packet(query(c.qname, c.type), 0x0A000002, 5353);
        std::vector<std::uint16_t> types;
        if (!out.empty()) {
            auto reply = parse(out[0].bytes);
            ASSERT_TRUE(reply);
            for (const auto& r : reply->answers) types.push_back(r.type);
        }
        EXPECT_EQ(types, c.answer_types);
    }
}

TEST(MdnsEngine, KnownAnswersAreSuppressedOnlyWithEnoughTtl) {
    MdnsEngine engine;
    ASSERT_TRUE(engine.add(study_pc(), Clock::now()));
    Record known;
    known.name = split_name("_mirovane._tcp.local.");
    known.type = kTypePtr;
    known.target = {"Study PC", "_mirovane", "_tcp", "local"};
    known.ttl = 4000;
    EXPECT_TRUE(engine.on_packet(query("_mirovane._tcp.local.", kTypePtr, {known}), 1, 5353).empty());
    known.ttl = 100;
    EXPECT_EQ(engine.on_packet(query("_mirovane._tcp.local.", kTypePtr, {known}), 1, 5353).size(), 1u);
}

TEST(MdnsEngine, LegacyUnicastEchoesIdAndQuestionWithShortTtls) {
    MdnsEngine engine;
    ASSERT_TRUE(engine.add(study_pc(), Clock::now()));
    auto out = engine.on_packet(query("_mirovane._tcp.local.", kTypePtr, {}, 0x1234), 0x0A000002, 40000);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].unicast_to);
    EXPECT_EQ(out[0].unicast_to->first, 0x0A000002u);
    EXPECT_EQ(out[0].unicast_to->second, 40000);
    auto reply = parse(out[0].bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 0x1234);
    ASSERT_EQ(reply->questions.size(), 1u);
    for (const auto& r : reply->answers) {
        EXPECT_LE(r.ttl, 10u);
        EXPECT_FALSE(r.cache_flush);
    }
}

TEST(MdnsEngine, IgnoresResponsesOtherOpcodesAndGarbage) {
    MdnsEngine engine;
    ASSERT_TRUE(engine.add(study_pc(), Clock::now()));
    auto q = query("_mirovane._tcp.local.", kTypePtr);
    auto response = q;
    response[2] = 0x84;
    auto opcode = q;
    opcode[2] = 0x10;
    auto rcode = q;
    rcode[3] = 0x03;
    for (const auto& p : {response, opcode, rcode, std::vector<std::uint8_t>{1, 2, 3}})
        EXPECT_TRUE(engine.on_packet(p, 1, 5353).empty());
}

TEST(MdnsEngine, AnnouncesTwiceThenSaysGoodbyeOnWithdrawal) {
    MdnsEngine engine;
    auto t0 = Clock::now();
    ASSERT_TRUE(engine.add(study_pc(), t0));
    EXPECT_EQ(engine.next_deadline(), t0);
    auto first = engine.on_timer(t0);
    ASSERT_EQ(first.size(), 1u);
    auto announce = parse(first[0].bytes);
    ASSERT_TRUE(announce);
    EXPECT_EQ(announce->answers.size(), 5u);
    EXPECT_EQ(engine.next_deadline(), t0 + 1s);
    EXPECT_EQ(engine.on_timer(t0 + 1s).size(), 1u);
    EXPECT_FALSE(engine.next_deadline());

    ASSERT_TRUE(engine.remove(study_pc().full_name(), t0 + 2s));
    EXPECT_FALSE(engine.remove(study_pc().full_name(), t0 + 2s));
    auto bye = engine.on_timer(t0 + 2s);
    ASSERT_EQ(bye.size(), 1u);
    auto goodbye = parse(bye[0].bytes);
    ASSERT_TRUE(goodbye);
    ASSERT_FALSE(goodbye->answers.empty());
    for (const auto& r : goodbye->answers) EXPECT_EQ(r.ttl, 0u);
    EXPECT_TRUE(engine.on_packet(query("_mirovane._tcp.local.", kTypePtr), 1, 5353).empty());
    // Renewal after withdrawal announces again.
    ASSERT_TRUE(engine.add(study_pc(), t0 + 3s));
    EXPECT_EQ(engine.on_timer(t0 + 3s).size(), 1u);
}

}  // namespace
}  // namespace mirovane
