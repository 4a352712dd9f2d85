#include "discovery/mdns_engine.h"

#include <algorithm>

#include "platform/net_interfaces.h"

namespace mirovane {

namespace {

using namespace dns;

const Name kServicesName = {"_services", "_dns-sd", "_udp", "local"};

std::string key_of(std::string_view full_name) {
    std::string k(full_name);
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return k;
}

bool same_data(const Record& a, const Record& b) {
    if (a.type != b.type) return false;
    if (a.type == kTypePtr) return same_name(a.target, b.target);
    if (a.type == kTypeSrv)
        return same_name(a.target, b.target) && a.port == b.port && a.priority == b.priority && a.weight == b.weight;
    return a.rdata == b.rdata;
}

bool same_record(const Record& a, const Record& b) { return same_name(a.name, b.name) && same_data(a, b); }

void add_unique(std::vector<Record>& list, const Record& r) {
    for (const auto& x : list)
        if (same_record(x, r)) return;
    list.push_back(r);
}

// RFC 6762 section 7.1: the querier already holds the record with at least half its TTL.
bool known(const Message& query, const Record& r) {
    for (const auto& k : query.answers)
        if (same_record(k, r) && k.ttl >= r.ttl / 2) return true;
    return false;
}

}  // namespace

Result<void> MdnsEngine::validate(const ServiceInfo& info) {
    if (!encodable(split_name(info.type)))
        return err("invalid service type \"" + info.type + "\"");
    Name full = split_name(info.type);
    full.insert(full.begin(), info.instance);
    if (!encodable(full)) return err("invalid service instance name \"" + info.instance + "\"");
    if (!encodable(split_name(info.host)) || !info.host.ends_with(".local."))
        return err("invalid host name \"" + info.host + "\"");
    if (!parse_ipv4(info.address)) return err("invalid IP address \"" + info.address + "\"");
    for (const auto& [k, v] : info.txt)
        if (k.empty() || k.size() + 1 + v.size() > 255 || k.find('=') != std::string::npos)
            return err("invalid text record \"" + k + "\"");
    return {};
}

std::vector<Record> MdnsEngine::records_of(const Entry& e, std::uint32_t ttl_scale) const {
    std::vector<Record> out;
    Record ptr;
    ptr.name = e.type;
    ptr.type = kTypePtr;
    ptr.ttl = e.info.other_ttl * ttl_scale;
    ptr.target = e.full;
    out.push_back(ptr);

    Record srv;
    srv.name = e.full;
    srv.type = kTypeSrv;
    srv.cache_flush = true;
    srv.ttl = e.info.other_ttl * ttl_scale;
    srv.port = e.info.port;
    srv.target = e.host;
    out.push_back(srv);

    Record txt;
    txt.name = e.full;
    txt.type = kTypeTxt;
    txt.cache_flush = true;
    txt.ttl = e.info.other_ttl * ttl_scale;
    std::vector<std::string> entries;
    for (const auto& [k, v] : e.info.txt) entries.push_back(k + "=" + v);
    txt.rdata = txt_rdata(entries);
    out.push_back(txt);

    Record a;
    a.name = e.host;
    a.type = kTypeA;
    a.cache_flush = true;
    a.ttl = e.info.host_ttl * ttl_scale;
    a.rdata = a_rdata(e.ip);
    out.push_back(a);

    Record services;
    services.name = kServicesName;
    services.type = kTypePtr;
    services.ttl = e.info.other_ttl * ttl_scale;
    services.target = e.type;
    out.push_back(services);
    return out;
}

Result<void> MdnsEngine::add(const ServiceInfo& info, Clock::time_point now) {
    if (auto ok = validate(info); !ok) return ok;
    Entry e;
    e.info = info;
    e.type = split_name(info.type);
    e.full = e.type;
    e.full.insert(e.full.begin(), info.instance);
    e.host = split_name(info.host);
    e.ip = parse_ipv4(info.address)->to_uint();
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.answers = records_of(e, 1);
    auto packet = serialize(m);
    const std::string key = key_of(info.full_name());
    std::erase_if(scheduled_, [&](const auto& s) { return s.second.first == key; });
    scheduled_.emplace(now, std::pair{key, packet});
    scheduled_.emplace(now + std::chrono::seconds(1), std::pair{key, std::move(packet)});
    services_[key] = std::move(e);
    return {};
}

Result<void> MdnsEngine::remove(std::string_view full_name, Clock::time_point now) {
    auto it = services_.find(key_of(full_name));
    if (it == services_.end()) return err("service \"" + std::string(full_name) + "\" is not registered");
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    for (auto& r : records_of(it->second, 0)) {
        // The shared services PTR stays while another service of the type remains.
        if (same_name(r.name, kServicesName)) continue;
        m.answers.push_back(r);
    }
    services_.erase(it);
    // Its announcements still pending would contradict the goodbye.
    const std::string key = key_of(full_name);
    std::erase_if(scheduled_, [&](const auto& s) { return s.second.first == key; });
    scheduled_.emplace(now, std::pair{std::string(), serialize(m)});
    return {};
}

bool MdnsEngine::has(std::string_view full_name) const { return services_.count(key_of(full_name)) > 0; }

std::vector<Outgoing> MdnsEngine::on_packet(std::span<const std::uint8_t> packet, std::uint32_t from_ip,
                                            std::uint16_t from_port) {
    auto parsed = parse(packet);
    if (!parsed) return {};
    const Message& q = *parsed;
    // Only standard queries: no responses, opcode 0, rcode 0.
    if ((q.flags & kFlagResponse) || ((q.flags >> 11) & 0xF) != 0 || (q.flags & 0xF) != 0) return {};
    if (q.questions.empty() || services_.empty()) return {};

    std::vector<Record> answers, additionals;
    for (const auto& question : q.questions) {
        if (question.klass != kClassIn && question.klass != kClassAny) continue;
        const auto t = question.type;
        for (const auto& [key, e] : services_) {
            auto recs = records_of(e, 1);  // ptr, srv, txt, a, services
            const Record &ptr = recs[0], &srv = recs[1], &txt = recs[2], &a = recs[3], &services = recs[4];
            if (same_name(question.name, e.type) && (t == kTypePtr || t == kTypeAny)) {
                if (!known(q, ptr)) {
                    add_unique(answers, ptr);
                    add_unique(additionals, srv);
                    add_unique(additionals, txt);
                    add_unique(additionals, a);
                }
            }
            if (same_name(question.name, kServicesName) && (t == kTypePtr || t == kTypeAny) && !known(q, services))
                add_unique(answers, services);
            if (same_name(question.name, e.full)) {
                bool any = false;
                if ((t == kTypeSrv || t == kTypeAny) && !known(q, srv)) add_unique(answers, srv), any = true;
                if ((t == kTypeTxt || t == kTypeAny) && !known(q, txt)) add_unique(answers, txt), any = true;
                if (any) add_unique(additionals, a);
            }
            if (same_name(question.name, e.host) && (t == kTypeA || t == kTypeAny) && !known(q, a))
                add_unique(answers, a);
        }
    }
    if (answers.empty()) return {};
    std::erase_if(additionals, [&](const Record& r) {
        return std::any_of(answers.begin(), answers.end(), [&](const Record& x) { return same_record(x, r); });
    });

    Message reply;
    reply.flags = kFlagResponse | kFlagAuthoritative;
    Outgoing out;
    if (from_port != kMdnsPort) {
        // Legacy unicast (RFC 6762 section 6.7): echo the id and questions, short TTLs,
        // no cache-flush bits.
        reply.id = q.id;
        reply.questions = q.questions;
        for (auto& qq : reply.questions) qq.unicast_response = false;
        for (auto* list : {&answers, &additionals})
            for (auto& r : *list) {
                r.ttl = std::min<std::uint32_t>(r.ttl, 10);
                r.cache_flush = false;
            }
        out.unicast_to = std::pair{from_ip, from_port};
    }
    reply.answers = std::move(answers);
    reply.additionals = std::move(additionals);
    out.bytes = serialize(reply);
    return {std::move(out)};
}

std::vector<Outgoing> MdnsEngine::on_timer(Clock::time_point now) {
    std::vector<Outgoing> out;
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
        out.push_back({std::move(scheduled_.begin()->second.second), std::nullopt});
        scheduled_.erase(scheduled_.begin());
    }
    return out;
}

std::optional<MdnsEngine::Clock::time_point> MdnsEngine::next_deadline() const {
    if (scheduled_.empty()) return std::nullopt;
    return scheduled_.begin()->first;
}

}  // namespace mirovane
