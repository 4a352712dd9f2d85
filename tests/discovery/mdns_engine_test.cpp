/*
 * Tests MdnsEngine as a state machine without sockets. The test feeds it links through set_links,
 * services through add and remove, received bytes through on_packet and clock ticks through
 * on_timer, each with an explicit time point. It reads back Outgoing packets that carry bytes, a
 * link index and, for direct replies, a unicast address and port. Replies are decoded with the DNS
 * codec and checked record by record, so rate limits and the announcement schedule can be stepped
 * deterministically. The last tests cover service_info_for, which derives host and instance names,
 * and mdns_links, which turns interfaces into links.
 */
#include "discovery/mdns_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "discovery/announce.h"
#include "discovery/links.h"

namespace mirovane {
namespace {

using namespace dns;
using namespace std::chrono_literals;
using Clock = MdnsEngine::Clock;

constexpr int kLan = 2;
constexpr std::uint32_t kPhone = 0xC0A80102;  // 192.168.1.2, on the LAN

// The default IP is the address the lan() link holds, so the service's own address sits on that
// link.
ServiceInfo study_pc(const char* ip = "192.168.1.20") { return service_info_for(HostInfo{"Study PC", ip, 47821}); }
MdnsLink lan() { return MdnsLink{kLan, {{0xC0A80114, 24}}}; }  // 192.168.1.20/24

// An engine on the LAN with the service registered and its announcements sent.
struct Announced {
    MdnsEngine engine;
    Clock::time_point now = Clock::now();

    // The first timer tick comes 5 s after add and sends the first announcement; the clock then
    // moves 5 s more. An announcement counts as a multicast of its records, so this gap keeps the
    // one-second per-link limit from silencing a test's first query.
    explicit Announced(std::vector<MdnsLink> links = {lan()}) {
        engine.set_links(links, now);
        EXPECT_TRUE(engine.add(study_pc(), now));
        now += 5s;
        engine.on_timer(now);
        now += 5s;
    }
    // The defaults make a multicast query from the phone on the LAN. Any source port other than
    // 5353 marks a legacy querier, as the tests using 40000 show.
    std::vector<Outgoing> ask(const std::vector<std::uint8_t>& q, std::uint16_t port = 5353,
                              std::uint32_t from = kPhone, int link = kLan) {
        return engine.on_packet(q, from, port, link, now);
    }
};

// Known answers go in the query's answer section, where the engine reads them for suppression;
// unicast_response sets the question's QU bit.
std::vector<std::uint8_t> query(std::string_view name, std::uint16_t type, std::vector<Record> known = {},
                                std::uint16_t id = 0, bool unicast_response = false) {
    Message m;
    m.id = id;
    m.questions.push_back({split_name(name), type, kClassIn, unicast_response});
    m.answers = std::move(known);
    return serialize(m);
}

// Matches with same_name, so a lookup name that differs in case still finds the record; returns
// the first match or null.
const Record* find(const std::vector<Record>& list, std::string_view name, std::uint16_t type) {
    for (const auto& r : list)
        if (same_name(r.name, split_name(name)) && r.type == type) return &r;
    return nullptr;
}

std::vector<std::uint16_t> types_of(const std::vector<Record>& list) {
    std::vector<std::uint16_t> out;
    for (const auto& r : list) out.push_back(r.type);
    return out;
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
        // A long host name is cut to fit a DNS label: 54 characters before the suffix, and
        // the instance at 63 bytes without splitting a character.
        {"abcdefghijklmnopqrstuvwxyz-abcdefghijklmnopqrstuvwxyz-0123456789",
         "abcdefghijklmnopqrstuvwxyz-abcdefghijklmnopqrstuvwxyz--mirovane.local.",
         "abcdefghijklmnopqrstuvwxyz-abcdefghijklmnopqrstuvwxyz-012345678._mirovane._tcp.local."},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9",
         "----------------------------------mirovane.local.",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9._mirovane._tcp.local."},
    };
    // The host label turns spaces, dots and the é of Café into '-', cuts to 54 characters and adds
    // -mirovane. The instance keeps the name as given, cut to 63 bytes without splitting a
    // character: 33 two-byte é keep 31, since a 32nd needs 64 bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.computer);
        ServiceInfo info = service_info_for(HostInfo{c.computer, "10.0.0.1", 47821});
        EXPECT_EQ(info.host, c.host);
        EXPECT_EQ(info.full_name(), c.full);
        EXPECT_EQ(info.txt, (std::vector<std::pair<std::string, std::string>>{{"os", "linux"}, {"v", "1"}}));
        EXPECT_EQ(MdnsEngine::validate(info).ok(), *c.computer != '\0');
    }
    // An empty name cannot be announced.
    EXPECT_FALSE(MdnsEngine::validate(service_info_for(HostInfo{"", "10.0.0.1", 47821})));
    EXPECT_FALSE(MdnsEngine::validate(service_info_for(HostInfo{"PC", "not-an-ip", 47821})));
    // Loopback passes validation; links that come later announce their own address instead, as the
    // late-link test shows.
    EXPECT_TRUE(MdnsEngine::validate(service_info_for(HostInfo{"PC", "127.0.0.1", 47821})));
}

TEST(MdnsEngine, BrowseGetsPointerWithServiceRecordsAsAdditionals) {
    Announced a;
    auto out = a.ask(query("_mirovane._tcp.local.", kTypePtr));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].unicast_to);
    EXPECT_EQ(out[0].link, kLan);
    auto reply = parse(out[0].bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 0);
    // 0x8400 sets the response and authoritative bits. The multicast reply carries no question,
    // and the SRV, TXT and A records a browser needs next come along as additionals.
    EXPECT_EQ(reply->flags, 0x8400);
    EXPECT_TRUE(reply->questions.empty());
    const Record* ptr = find(reply->answers, "_mirovane._tcp.local.", kTypePtr);
    ASSERT_TRUE(ptr);
    EXPECT_EQ(ptr->ttl, 4500u);
    // The shared PTR has no cache-flush bit, while the SRV naming this one host has it.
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
    const Record* addr = find(reply->additionals, "study-pc-MIROVANE.local.", kTypeA);
    ASSERT_TRUE(addr);
    EXPECT_EQ(addr->ttl, 120u);
    EXPECT_EQ(addr->rdata, (std::vector<std::uint8_t>{192, 168, 1, 20}));
}

TEST(MdnsEngine, AnswersByQuestion) {
    Announced a;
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
        // Each reply multicasts records on the LAN, and a record goes out on a link at most once a
        // second, so 2 s keeps the previous case from suppressing this one.
        a.now += 2s;  // beyond the rate limit of the case before
        auto out = a.ask(query(c.qname, c.type));
        std::vector<std::uint16_t> types;
        // No packet means no reply, which the table lists as no answer types.
        if (!out.empty()) {
            auto reply = parse(out[0].bytes);
            ASSERT_TRUE(reply);
            types = types_of(reply->answers);
        }
        EXPECT_EQ(types, c.answer_types);
    }
}

TEST(MdnsEngine, KnownAnswersAreSuppressedOnlyWithEnoughTtl) {
    Announced a;
    Record known;
    known.name = split_name("_mirovane._tcp.local.");
    known.type = kTypePtr;
    known.target = {"Study PC", "_mirovane", "_tcp", "local"};
    known.ttl = 4000;
    // A known PTR with TTL 4000 of the true 4500 silences the reply, but at 100 the answer is
    // sent. The second query is not held back by the rate limit because the first multicast
    // nothing.
    EXPECT_TRUE(a.ask(query("_mirovane._tcp.local.", kTypePtr, {known})).empty());
    known.ttl = 100;
    EXPECT_EQ(a.ask(query("_mirovane._tcp.local.", kTypePtr, {known})).size(), 1u);
}

TEST(MdnsEngine, LegacyUnicastEchoesIdAndQuestionWithShortTtls) {
    Announced a;
    // Port 40000 makes this a legacy query. The reply goes back to the sender's address and port,
    // echoes id 0x1234 and the question, and keeps TTLs at 10 s or less without cache-flush.
    auto out = a.ask(query("_mirovane._tcp.local.", kTypePtr, {}, 0x1234), 40000);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].unicast_to);
    EXPECT_EQ(out[0].unicast_to->first, kPhone);
    EXPECT_EQ(out[0].unicast_to->second, 40000);
    EXPECT_EQ(out[0].link, kLan);
    auto reply = parse(out[0].bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 0x1234);
    ASSERT_EQ(reply->questions.size(), 1u);
    EXPECT_EQ(join_name(reply->questions[0].name), "_mirovane._tcp.local.");
    for (const auto& r : reply->answers) {
        EXPECT_LE(r.ttl, 10u);
        EXPECT_FALSE(r.cache_flush);
    }
}

TEST(MdnsEngine, IgnoresResponsesOtherOpcodesAndGarbage) {
    Announced a;
    auto q = query("_mirovane._tcp.local.", kTypePtr);
    auto response = q;
    // Byte 2 is the high flag byte: 0x84 sets the response bit and 0x10 a nonzero opcode. Byte 3 =
    // 3 sets a nonzero response code. None of these, nor a packet too short for a header, gets a
    // reply.
    response[2] = 0x84;
    auto opcode = q;
    opcode[2] = 0x10;
    auto rcode = q;
    rcode[3] = 0x03;
    for (const auto& p : {response, opcode, rcode, std::vector<std::uint8_t>{1, 2, 3}}) EXPECT_TRUE(a.ask(p).empty());
}

TEST(MdnsEngine, AnswersOnlySourcesOnTheLinkTheQueryCameIn) {
    const MdnsLink tunnel{5, {{0x0A080002, 32, 0x0A080001}}};  // 10.8.0.2 peer 10.8.0.1
    struct Case {
        const char* name;
        std::uint32_t from;
        int link;
        bool answered;
    };
    // Answered: a source in the LAN's subnet, a link-local one, and the tunnel's peer on the
    // tunnel. Refused: sources in no subnet of the arrival link, including one in the tunnel's
    // subnet arriving on the LAN, and index 9, which no link has.
    const Case cases[] = {
        {"same subnet", kPhone, kLan, true},
        {"link-local", 0xA9FE0707, kLan, true},                  // 169.254.7.7
        {"other subnet", 0xC0A80202, kLan, false},               // 192.168.2.2
        {"off-link public address", 0xCB007102, kLan, false},    // 203.0.113.2
        {"subnet of another link", 0x0A080001, kLan, false},
        {"point-to-point peer", 0x0A080001, 5, true},
        {"unknown interface", kPhone, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each port gets a fresh engine so one port's rate limit cannot hide the other's reply,
        // and every reply must leave on the query's own link.
        for (std::uint16_t port : {5353, 40000}) {
            Announced a({lan(), tunnel});
            auto out = a.ask(query("_mirovane._tcp.local.", kTypePtr), port, c.from, c.link);
            EXPECT_EQ(!out.empty(), c.answered) << "port " << port;
            for (const auto& o : out) EXPECT_EQ(o.link, c.link);
        }
    }
}

TEST(MdnsEngine, MulticastsARecordOnALinkAtMostOncePerSecond) {
    const MdnsLink wifi{3, {{0x0A000005, 24}}};  // 10.0.0.5/24
    Announced a({lan(), wifi});
    const auto browse = query("_mirovane._tcp.local.", kTypePtr);
    EXPECT_EQ(a.ask(browse).size(), 1u);
    EXPECT_TRUE(a.ask(browse).empty()) << "the same query right after";
    a.now += 500ms;
    EXPECT_TRUE(a.ask(browse).empty());
    EXPECT_EQ(a.ask(browse, 5353, 0x0A000009, 3).size(), 1u) << "another link has its own limit";
    // A querier that asks for a unicast reply still gets one while the limit holds.
    auto direct = a.ask(query("_mirovane._tcp.local.", kTypePtr, {}, 0, true));
    ASSERT_EQ(direct.size(), 1u);
    ASSERT_TRUE(direct[0].unicast_to);
    EXPECT_EQ(*direct[0].unicast_to, (std::pair<std::uint32_t, std::uint16_t>{kPhone, 5353}));
    // The two 500 ms steps make a full second since the LAN multicast, so the same browse is
    // answered again.
    a.now += 500ms;
    EXPECT_EQ(a.ask(browse).size(), 1u) << "a second later";
    // An announcement counts as a multicast of its records.
    a.engine.set_links({lan(), MdnsLink{3, {{0x0A000006, 24}}}}, a.now);
    // Moving link 3 to a new address makes the engine announce again on that link alone. That
    // spends link 3's budget, so the next browse there is silent.
    auto announced = a.engine.on_timer(a.now);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].link, 3);
    EXPECT_TRUE(a.ask(browse, 5353, 0x0A000009, 3).empty());
}

TEST(MdnsEngine, RepeatedQuestionsAreAnsweredAndEchoedOnce) {
    Announced a;
    Message plain;
    plain.id = 7;
    plain.questions.push_back({split_name("_mirovane._tcp.local."), kTypePtr, kClassIn, false});
    // The crafted query holds 241 questions: the plain one, 120 copies differing only in case, and
    // 120 for an unknown long name. The legacy reply must match the plain reply's size with one
    // echoed question and one answer, so duplicates are merged and unknown names are not echoed.
    Message crafted = plain;
    // Four labels of 63, 63, 63 and 60 bytes encode to 254 bytes, just under the 255-byte name
    // limit.
    const Name long_name = {std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'), std::string(60, 'd')};
    for (int i = 0; i < 120; ++i) {
        crafted.questions.push_back({split_name("_MIROVANE._tcp.local."), kTypePtr, kClassIn, false});
        crafted.questions.push_back({long_name, kTypePtr, kClassIn, false});
    }
    auto plain_reply = a.ask(serialize(plain), 40000);
    auto crafted_reply = a.ask(serialize(crafted), 40000);
    ASSERT_EQ(plain_reply.size(), 1u);
    ASSERT_EQ(crafted_reply.size(), 1u);
    EXPECT_EQ(crafted_reply[0].bytes.size(), plain_reply[0].bytes.size());
    auto reply = parse(crafted_reply[0].bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->questions.size(), 1u);
    EXPECT_EQ(reply->answers.size(), 1u);
    // Far more questions than any querier asks: not read at all.
    for (int i = 0; i < 20; ++i) crafted.questions.push_back(plain.questions[0]);
    // Twenty more bring the count to 261, and then even the plain question among them gets no
    // reply.
    EXPECT_TRUE(a.ask(serialize(crafted), 40000).empty());
}

TEST(MdnsEngine, RepliesAreCappedAndLegacyOnesMarkedTruncated) {
    MdnsEngine engine;
    auto now = Clock::now();
    engine.set_links({lan()}, now);
    for (int i = 0; i < 12; ++i) {
        auto info = study_pc();
        // Twelve instances with long names give each PTR its own SRV, TXT and A additionals, more
        // than either size cap allows.
        info.instance = "Computer with a rather long name " + std::to_string(i);
        ASSERT_TRUE(engine.add(info, now));
    }
    now += 5s;
    engine.on_timer(now);
    now += 5s;
    auto browse = query("_mirovane._tcp.local.", kTypePtr, {}, 9);
    auto group = engine.on_packet(browse, kPhone, 5353, kLan, now);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_LE(group[0].bytes.size(), kMaxMulticastReply);
    auto multicast = parse(group[0].bytes);
    ASSERT_TRUE(multicast);
    EXPECT_EQ(multicast->answers.size(), 12u) << "the answers fit once the additionals are dropped";

    // From port 40000 the smaller kMaxLegacyReply applies, and 12 answers exceed it. The reply
    // keeps what fits and sets the truncated flag.
    auto legacy = engine.on_packet(browse, kPhone, 40000, kLan, now);
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_LE(legacy[0].bytes.size(), kMaxLegacyReply);
    auto reply = parse(legacy[0].bytes);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->flags & kFlagTruncated);
    EXPECT_FALSE(reply->answers.empty());
    EXPECT_LT(reply->answers.size(), 12u);
}

TEST(MdnsEngine, AnnouncesTwiceThenSaysGoodbyeForEveryRecordOnWithdrawal) {
    MdnsEngine engine;
    auto t0 = Clock::now();
    engine.set_links({lan()}, t0);
    ASSERT_TRUE(engine.add(study_pc(), t0));
    // A new service is due at once, its second announcement one second after the first, and then
    // nothing, so next_deadline comes back empty.
    EXPECT_EQ(engine.next_deadline(), t0);
    auto first = engine.on_timer(t0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].link, kLan);
    auto announce = parse(first[0].bytes);
    ASSERT_TRUE(announce);
    // The five records are the service PTR, SRV, TXT, A and the services-enumeration PTR.
    EXPECT_EQ(announce->answers.size(), 5u);
    EXPECT_EQ(engine.next_deadline(), t0 + 1s);
    EXPECT_EQ(engine.on_timer(t0 + 1s).size(), 1u);
    EXPECT_FALSE(engine.next_deadline());

    // remove succeeds only for a registered name. The goodbye goes out on the next timer tick and
    // repeats every announced record with TTL 0.
    ASSERT_TRUE(engine.remove(study_pc().full_name(), t0 + 2s));
    EXPECT_FALSE(engine.remove(study_pc().full_name(), t0 + 2s));
    auto bye = engine.on_timer(t0 + 2s);
    ASSERT_EQ(bye.size(), 1u);
    auto goodbye = parse(bye[0].bytes);
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(goodbye->answers.size(), 5u);
    EXPECT_TRUE(find(goodbye->answers, "_services._dns-sd._udp.local.", kTypePtr));
    for (const auto& r : goodbye->answers) EXPECT_EQ(r.ttl, 0u);
    EXPECT_TRUE(engine.on_packet(query("_mirovane._tcp.local.", kTypePtr), kPhone, 5353, kLan, t0 + 5s).empty());
    // Renewal after withdrawal announces again.
    ASSERT_TRUE(engine.add(study_pc(), t0 + 3s));
    EXPECT_EQ(engine.on_timer(t0 + 3s).size(), 1u);
}

TEST(MdnsEngine, ServicesPointerStaysWhileAnotherServiceOfTheTypeRemains) {
    MdnsEngine engine;
    auto now = Clock::now();
    engine.set_links({lan()}, now);
    auto other = study_pc();
    other.instance = "Other PC";
    ASSERT_TRUE(engine.add(study_pc(), now));
    ASSERT_TRUE(engine.add(other, now));
    // Study PC still offers a service of the same type, so the services-enumeration PTR stays out
    // of Other PC's goodbye, which sends four TTL-0 records.
    engine.on_timer(now + 5s);
    ASSERT_TRUE(engine.remove(other.full_name(), now + 6s));
    auto bye = engine.on_timer(now + 6s);
    ASSERT_EQ(bye.size(), 1u);
    auto goodbye = parse(bye[0].bytes);
    ASSERT_TRUE(goodbye);
    EXPECT_FALSE(find(goodbye->answers, "_services._dns-sd._udp.local.", kTypePtr));
    EXPECT_EQ(goodbye->answers.size(), 4u);
}

TEST(MdnsEngine, LinksThatComeAreAnnouncedOnWithTheirOwnAddress) {
    MdnsEngine engine;
    auto now = Clock::now();
    // Started with no network: the service's address fell back to loopback.
    ASSERT_TRUE(engine.add(study_pc("127.0.0.1"), now));
    // With no links there is nowhere to announce, so nothing is sent and no deadline is set.
    EXPECT_TRUE(engine.on_timer(now).empty());
    EXPECT_FALSE(engine.next_deadline());

    engine.set_links({lan()}, now + 10s);
    auto out = engine.on_timer(now + 10s);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].link, kLan);
    auto announce = parse(out[0].bytes);
    ASSERT_TRUE(announce);
    const Record* a = find(announce->answers, "Study-PC-mirovane.local.", kTypeA);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rdata, (std::vector<std::uint8_t>{192, 168, 1, 20}));
    EXPECT_EQ(engine.on_timer(now + 11s).size(), 1u) << "announced twice";

    // The same links again change nothing; a new address on the link is announced anew.
    engine.set_links({lan()}, now + 20s);
    EXPECT_TRUE(engine.on_timer(now + 20s).empty());
    engine.set_links({MdnsLink{kLan, {{0xC0A80115, 24}}}}, now + 30s);
    out = engine.on_timer(now + 30s);
    ASSERT_EQ(out.size(), 1u);
    announce = parse(out[0].bytes);
    ASSERT_TRUE(announce);
    a = find(announce->answers, "Study-PC-mirovane.local.", kTypeA);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rdata, (std::vector<std::uint8_t>{192, 168, 1, 21}));

    // A link that went is forgotten, with what was still due on it.
    engine.set_links({}, now + 30s);
    // The second announcement due a second later is dropped with the link, and queries on its
    // index go unanswered.
    EXPECT_TRUE(engine.on_timer(now + 31s).empty());
    EXPECT_TRUE(engine.on_packet(query("_mirovane._tcp.local.", kTypePtr), kPhone, 5353, kLan, now + 40s).empty());
}

TEST(MdnsEngine, TheServiceAddressIsKeptOnTheLinkThatHasIt) {
    const MdnsLink docker{4, {{0xAC110001, 16}}};  // 172.17.0.1/16
    Announced a({docker, lan()});
    for (auto [link, from, expected] : {std::tuple{kLan, kPhone, std::vector<std::uint8_t>{192, 168, 1, 20}},
                                        std::tuple{4, 0xAC110002u, std::vector<std::uint8_t>{172, 17, 0, 1}}}) {
        auto out = a.ask(query("Study-PC-mirovane.local.", kTypeA), 40000, from, link);
        ASSERT_EQ(out.size(), 1u);
        auto reply = parse(out[0].bytes);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->answers.size(), 1u);
        EXPECT_EQ(reply->answers[0].rdata, expected);
    }
}

TEST(MdnsEngine, WithdrawAllSaysGoodbyeOnEveryLinkAtOnce) {
    const MdnsLink wifi{3, {{0x0A000005, 24}}};
    MdnsEngine engine;
    auto now = Clock::now();
    engine.set_links({lan(), wifi}, now);
    ASSERT_TRUE(engine.add(study_pc(), now));
    // withdraw_all needs no timer tick. It returns the goodbyes at once, one per link, each with
    // all five records at TTL 0, even though no announcement had gone out, and then forgets the
    // service.
    auto out = engine.withdraw_all();
    ASSERT_EQ(out.size(), 2u);
    std::vector<int> links;
    for (const auto& o : out) {
        links.push_back(o.link);
        auto goodbye = parse(o.bytes);
        ASSERT_TRUE(goodbye);
        EXPECT_EQ(goodbye->answers.size(), 5u);
        for (const auto& r : goodbye->answers) EXPECT_EQ(r.ttl, 0u);
    }
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<int>{kLan, 3}));
    EXPECT_FALSE(engine.has(study_pc().full_name()));
    EXPECT_FALSE(engine.next_deadline()) << "no announcement after the goodbye";
    EXPECT_TRUE(engine.withdraw_all().empty());
}

// Up, running and multicast unless told otherwise; only the name lo is marked loopback, and ip
// must parse because parse_ipv4's result is dereferenced.
NetInterface iface(const char* name, int index, const char* ip, int prefix, bool multicast = true, bool up = true) {
    NetInterface i;
    i.name = name;
    i.index = index;
    i.address = *parse_ipv4(ip);
    i.prefix_len = prefix;
    i.up = i.running = up;
    i.multicast = multicast;
    i.loopback = std::string_view(name) == "lo";
    return i;
}

TEST(MdnsLinks, UsableInterfacesGroupedByIndex) {
    auto down = iface("eth1", 4, "10.1.0.2", 24, true, false);
    auto no_carrier = iface("eth2", 5, "10.2.0.2", 24);
    no_carrier.running = false;
    auto tunnel = iface("tun0", 6, "10.8.0.2", 32);
    tunnel.peer = *parse_ipv4("10.8.0.1");
    // Dropped: lo as loopback, wg0 without multicast, eth1 down and eth2 without carrier. eth0 and
    // its alias eth0:1 share index 2 and merge into one link with both addresses, and the tunnel
    // keeps its /32 address with its peer.
    auto links = mdns_links({iface("lo", 1, "127.0.0.1", 8), iface("eth0", 2, "192.168.1.20", 24),
                             iface("wg0", 3, "10.9.0.2", 24, false), down, no_carrier,
                             iface("eth0:1", 2, "192.168.7.1", 24), tunnel});
    EXPECT_EQ(links, (std::vector<MdnsLink>{MdnsLink{2, {{0xC0A80114, 24}, {0xC0A80701, 24}}},
                                            MdnsLink{6, {{0x0A080002, 32, 0x0A080001}}}}));
}

}  // namespace
}  // namespace mirovane
