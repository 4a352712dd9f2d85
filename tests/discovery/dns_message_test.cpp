/*
 * Checks the DNS codec: serialize and parse must round-trip every record kind, parse must follow
 * compression pointers, and it must refuse malformed or hostile packets, including ones whose
 * pointers spell out far more than the packet holds, while still taking a large honest packet. The
 * helpers build packets byte by byte. The header fills offsets 0 to 11, so the first name starts
 * at offset 12, and every 0xC0 12 pointer below refers to that name.
 */
#include "discovery/dns_message.h"

#include <gtest/gtest.h>

namespace mirovane::dns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the fixed 12-byte header with id and flags zero and the four section counts big-endian;
// header(1, 1) ends in 0 1 0 1 0 0 0 0.
Bytes header(std::uint16_t qd, std::uint16_t an = 0, std::uint16_t ns = 0, std::uint16_t ar = 0) {
    return {0, 0, 0, 0, std::uint8_t(qd >> 8), std::uint8_t(qd), std::uint8_t(an >> 8), std::uint8_t(an),
            std::uint8_t(ns >> 8), std::uint8_t(ns), std::uint8_t(ar >> 8), std::uint8_t(ar)};
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The PTR target's first label holds a space, so labels are carried as raw bytes. The question
// sets the unicast-response bit and the SRV sets the cache-flush bit, and the checks below show
// that both survive the trip.
TEST(DnsMessage, RoundTripWithEveryRecordKind) {
    Message m;
    m.id = 7;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.questions.push_back({split_name("_mirovane._tcp.local."), kTypePtr, kClassIn, true});
    Record ptr;
    ptr.name = split_name("_mirovane._tcp.local.");
    ptr.type = kTypePtr;
    ptr.ttl = 4500;
    ptr.target = {"Study PC", "_mirovane", "_tcp", "local"};
    Record srv;
    srv.name = ptr.target;
    srv.type = kTypeSrv;
    srv.cache_flush = true;
    srv.ttl = 4500;
    srv.port = 47821;
    srv.target = split_name("Study-PC-mirovane.local.");
    Record a;
    a.name = srv.target;
    a.type = kTypeA;
    a.ttl = 120;
    a.rdata = a_rdata(0x0A000001);
    m.answers = {ptr, srv};
    m.additionals = {a};
    auto parsed = parse(serialize(m));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, 7);
    ASSERT_EQ(parsed->questions.size(), 1u);
    EXPECT_TRUE(parsed->questions[0].unicast_response);
    ASSERT_EQ(parsed->answers.size(), 2u);
    EXPECT_EQ(parsed->answers[0].target, ptr.target);
    EXPECT_EQ(parsed->answers[1].port, 47821);
    EXPECT_TRUE(parsed->answers[1].cache_flush);
    EXPECT_EQ(parsed->answers[1].target, srv.target);
    EXPECT_EQ(parsed->additionals[0].rdata, (Bytes{10, 0, 0, 1}));
}

TEST(DnsMessage, CompressedNamesAreFollowedBackwards) {
    // Question "a.local", then a PTR answer whose owner points at it and whose target is
    // "b" + pointer to "local".
    Bytes q = {1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 1};
    // Trace: the owner 0xC0 12 points at the question's name a.local, then come type 12 (PTR),
    // class 1, TTL 10 and data length 4. The data is the label b followed by 0xC0 14, which points
    // at offset 14 where the label local begins, so the target reads b.local.
    Bytes ans = {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 10, 0, 4, 1, 'b', 0xC0, 14};
    auto parsed = parse(cat(cat(header(1, 1), q), ans));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->answers[0].name, (Name{"a", "local"}));
    EXPECT_EQ(parsed->answers[0].target, (Name{"b", "local"}));
}

TEST(DnsMessage, HostilePacketsAreRefused) {
    const Bytes question = {1, 'a', 0, 0, 1, 0, 1};
    struct Case {
        const char* name;
        Bytes packet;
    };
    Bytes long_label = header(1);
    long_label.push_back(64);
    long_label.insert(long_label.end(), 64, 'x');
    long_label.insert(long_label.end(), {0, 0, 1, 0, 1});
    // Five 63-byte labels take 5 × 64 = 320 bytes before the terminator, past the 255-byte limit
    // on a whole name, though each label alone is legal.
    Bytes long_name = header(1);
    for (int i = 0; i < 5; ++i) {
        long_name.push_back(63);
        long_name.insert(long_name.end(), 63, 'x');
    }
    long_name.insert(long_name.end(), {0, 0, 1, 0, 1});
    // Each packet must be refused as a whole. In the loop case the first question fills offsets 12
    // to 18, so the second question's pointer to 19 names itself. The PTR case's four data bytes
    // hold a one-byte root name and three bytes left over. The SRV case (type 33) gives two bytes
    // where priority, weight and port alone need six.
    const Case cases[] = {
        {"empty", {}},
        {"short header", {0, 0, 0}},
        {"question count without questions", header(1)},
        {"huge counts", header(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF)},
        {"truncated label", cat(header(1), {5, 'a', 'b'})},
        {"truncated question fields", cat(header(1), {1, 'a', 0, 0})},
        {"pointer to itself", cat(header(1), {0xC0, 12, 0, 1, 0, 1})},
        {"forward pointer", cat(header(1), {0xC0, 20, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"pointer loop", cat(header(2), cat(question, {0xC0, 19, 0, 1, 0, 1}))},
        {"pointer past end", cat(header(1), {0xC0, 0xFF, 0, 1, 0, 1})},
        {"half pointer", cat(header(1), {0xC0})},
        {"reserved label type", cat(header(1), {0x40, 0, 0, 1, 0, 1})},
        {"label over 63 bytes", long_label},
        {"name over 255 bytes", long_name},
        {"record data past end", cat(cat(header(1, 1), question), {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 50, 1, 2})},
        {"PTR data longer than its name", cat(cat(header(1, 1), question), {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 1, 0, 4, 0, 9, 9, 9})},
        {"SRV data too short", cat(cat(header(1, 1), question), {0xC0, 12, 0, 33, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse(c.packet));
    }
}

// Both packets are under nine kilobytes, but 1400 pointing questions would spell out 1400 × 252 =
// 352,800 name bytes, while each honest answer expands only a few dozen. Size alone cannot tell
// them apart.
TEST(DnsMessage, PointersMayNotSpellOutFarMoreThanThePacketHolds) {
    // A 252-byte name, then `count` questions pointing at it: 6 bytes each, 252 read.
    auto flood = [](std::uint16_t count) {
        Bytes p = header(std::uint16_t(count + 1));
        for (int i = 0; i < 4; ++i) {
            p.push_back(62);
            p.insert(p.end(), 62, std::uint8_t('a' + i));
        }
        p.insert(p.end(), {0, 0, 12, 0, 1});
        for (int i = 0; i < count; ++i) p.insert(p.end(), {0xC0, 12, 0, 12, 0, 1});
        return p;
    };
    EXPECT_TRUE(parse(flood(20)));
    EXPECT_FALSE(parse(flood(1400)));
    // An honest packet as large: a long list of known answers, every name compressed.
    Message known;
    known.questions.push_back({split_name("_mirovane._tcp.local."), kTypePtr, kClassIn, false});
    Bytes honest = serialize(known);
    // The serialized header has no answers, so the low byte of the answer count, at offset 7, is
    // set by hand to the 250 answers appended below.
    honest[7] = 250;  // answer count
    for (int i = 0; i < 250; ++i) {
        const std::string label = "Computer number " + std::to_string(1000 + i);
        // Each answer has an owner pointer to offset 12, type PTR, class 1 and a TTL, then a data
        // length of label size plus 3: the length byte, the label and the two-byte pointer. With
        // 20-character labels that is 35 bytes an answer, 8750 in all.
        honest.insert(honest.end(), {0xC0, 12, 0, 12, 0, 1, 0, 0, 0x11, 0x94, 0, std::uint8_t(label.size() + 3)});
        honest.push_back(std::uint8_t(label.size()));
        honest.insert(honest.end(), label.begin(), label.end());
        honest.insert(honest.end(), {0xC0, 12});
    }
    ASSERT_GT(honest.size(), 8000u);
    auto parsed = parse(honest);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->answers.size(), 250u);
}

// encodable rejects an empty label and a 64-byte one. same_name ignores ASCII case, but it
// compares other bytes exactly, so UTF-8 é and É differ.
TEST(DnsMessage, NameLimits) {
    EXPECT_TRUE(encodable({"Study PC", "_mirovane", "_tcp", "local"}));
    EXPECT_FALSE(encodable({"", "_mirovane", "_tcp", "local"}));
    EXPECT_FALSE(encodable({std::string(64, 'x'), "local"}));
    EXPECT_TRUE(same_name(split_name("_MIROVANE._tcp.LOCAL."), split_name("_mirovane._tcp.local")));
    EXPECT_FALSE(same_name(split_name("caf\xC3\xA9.local"), split_name("CAF\xC3\x89.local")));
}

}  // namespace
}  // namespace mirovane::dns
