// Answering one query: which records, to whom, by which way and how large.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "discovery/mdns_engine.h"

namespace mirovane {

namespace {

using namespace dns;

constexpr std::uint32_t kLegacyTtl = 10;
// Queriers ask a handful of questions at a time; a packet with far more is no query worth
// the work of reading it.
constexpr std::size_t kMaxQuestions = 256;

// RFC 6762 section 7.1: the querier already holds the record with at least half its TTL.
bool known(const Message& query, const Record& r) {
    for (const auto& k : query.answers)
        if (same_record(k, r) && k.ttl >= r.ttl / 2) return true;
    return false;
}

// Drops additionals, then answers, until the message fits `cap`; its bytes, or nothing when
// no answer fits.
std::optional<std::vector<std::uint8_t>> fit(Message& m, std::size_t cap, bool mark_truncated) {
    std::vector<std::uint8_t> bytes = serialize(m);
    while (!m.additionals.empty() && bytes.size() > cap) {
        m.additionals.pop_back();
        bytes = serialize(m);
    }
    while (!m.answers.empty() && bytes.size() > cap) {
        m.answers.pop_back();
        if (mark_truncated) m.flags |= kFlagTruncated;
        bytes = serialize(m);
    }
    if (m.answers.empty() || bytes.size() > cap) return std::nullopt;
    return bytes;
}

}  // namespace

std::vector<Outgoing> MdnsEngine::on_packet(std::span<const std::uint8_t> packet, std::uint32_t from_ip,
                                            std::uint16_t from_port, int link, Clock::time_point now) {
    auto where = links_.find(link);
    if (where == links_.end() || services_.empty() || !on_link(from_ip, where->second)) return {};
    if (packet.size() >= 6 && std::size_t(packet[4] << 8 | packet[5]) > kMaxQuestions) return {};
    // The authority and additional sections play no part in answering.
    auto parsed = parse(packet, Sections::QuestionsAndAnswers);
    if (!parsed) return {};
    const Message& q = *parsed;
    // Only standard queries: no responses, opcode 0, rcode 0.
    if ((q.flags & kFlagResponse) || ((q.flags >> 11) & 0xF) != 0 || (q.flags & 0xF) != 0) return {};

    // Each service's records on this link, and whether the querier knows them, once per
    // packet: the work per question is then a few comparisons.
    struct Candidate {
        std::string type, full, host;  // name_key of each
        std::vector<Record> records;   // ptr, srv, txt, a, services
        std::array<signed char, 5> known{-1, -1, -1, -1, -1};  // -1: not looked up yet
    };
    std::vector<Candidate> candidates;
    for (const auto& [key, e] : services_)
        candidates.push_back({name_key(e.type), name_key(e.full), name_key(e.host), records_of(e, where->second, false)});
    static const std::string services_name = name_key(kServicesName);

    std::vector<Record> answers, additionals;
    std::vector<Question> answered;
    std::unordered_set<std::string> seen;
    bool wants_unicast = false;
    for (const auto& question : q.questions) {
        if (question.klass != kClassIn && question.klass != kClassAny) continue;
        const auto t = question.type;
        const std::string name = name_key(question.name);
        // A repeated question adds nothing: answered and echoed once.
        if (!seen.insert(name + '\0' + std::to_string(t) + '\0' + std::to_string(question.klass)).second) continue;
        bool hit = false;
        auto answer = [&](Candidate& c, std::size_t i) {
            if (c.known[i] < 0) c.known[i] = known(q, c.records[i]);
            if (c.known[i]) return false;
            add_unique(answers, c.records[i]);
            hit = true;
            return true;
        };
        for (auto& c : candidates) {
            if (name == c.type && (t == kTypePtr || t == kTypeAny) && answer(c, 0)) {
                add_unique(additionals, c.records[1]);
                add_unique(additionals, c.records[2]);
                add_unique(additionals, c.records[3]);
            }
            if (name == services_name && (t == kTypePtr || t == kTypeAny)) answer(c, 4);
            if (name == c.full) {
                bool any = false;
                if (t == kTypeSrv || t == kTypeAny) any = answer(c, 1) || any;
                if (t == kTypeTxt || t == kTypeAny) any = answer(c, 2) || any;
                if (any) add_unique(additionals, c.records[3]);
            }
            if (name == c.host && (t == kTypeA || t == kTypeAny)) answer(c, 3);
        }
        if (!hit) continue;
        wants_unicast = wants_unicast || question.unicast_response;
        answered.push_back(question);
    }
    if (answers.empty()) return {};
    std::erase_if(additionals, [&](const Record& r) {
        return std::any_of(answers.begin(), answers.end(), [&](const Record& x) { return same_record(x, r); });
    });

    if (from_port != kMdnsPort) {
        // Legacy unicast (RFC 6762 section 6.7): the id and the answered questions echoed,
        // short TTLs, no cache-flush bits.
        Message reply = authoritative_response();
        reply.id = q.id;
        reply.questions = std::move(answered);
        for (auto& qq : reply.questions) qq.unicast_response = false;
        reply.answers = std::move(answers);
        reply.additionals = std::move(additionals);
        for (auto* list : {&reply.answers, &reply.additionals})
            for (auto& r : *list) {
                r.ttl = std::min(r.ttl, kLegacyTtl);
                r.cache_flush = false;
            }
        auto bytes = fit(reply, kMaxLegacyReply, true);
        if (!bytes) return {};
        return {Outgoing{std::move(*bytes), link, std::pair{from_ip, from_port}}};
    }

    // A record multicast on this link within the last second is not multicast again
    // (RFC 6762 section 6); a querier that asked for a unicast reply gets it that way.
    std::vector<Outgoing> out;
    Message group = authoritative_response();
    Message direct = authoritative_response();
    for (auto& r : answers) (multicast_recently(link, r, now) ? direct : group).answers.push_back(std::move(r));
    for (const auto& r : additionals) {
        if (!multicast_recently(link, r, now)) group.additionals.push_back(r);
        direct.additionals.push_back(r);
    }
    if (auto bytes = fit(group, kMaxMulticastReply, false)) {
        note_multicast(link, group, now);
        out.push_back(Outgoing{std::move(*bytes), link, std::nullopt});
    }
    if (wants_unicast)
        if (auto bytes = fit(direct, kMaxMulticastReply, false))
            out.push_back(Outgoing{std::move(*bytes), link, std::pair{from_ip, from_port}});
    return out;
}

}  // namespace mirovane
