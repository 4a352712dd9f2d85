/*
 * Keeps the registered services, the active links and a time-ordered queue of pending multicasts,
 * and turns changes to them into DNS packets. add and set_links queue two announcements per
 * service and link, remove queues goodbyes, and on_timer sends whatever is due. Each multicast is
 * remembered per link and record so that the query path can avoid repeating one within a second.
 * Queue entries carry their service's key so a later add or remove can cancel them; withdraw_all
 * bypasses the queue and sends everything at once.
 */
#include "discovery/mdns_engine.h"

#include <algorithm>

#include "platform/net_interfaces.h"

namespace mirovane {

namespace {

using namespace dns;

// The rate limit's memory is pruned of what no longer limits anything beyond this size.
constexpr std::size_t kPruneAbove = 256;

// Lower-cases ASCII letters only, so services_ keys let add, remove and has match full names
// whatever their ASCII case.
std::string lower(std::string_view s) {
    std::string k(s);
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return k;
}

// Identifies a record apart from its TTL, for the rate limit.
std::string record_key(const Record& r) {
    std::string k = name_key(r.name);
    k += '\0';
    k += std::to_string(r.type);
    k += '\0';
    // PTR and SRV carry their data in target and port rather than rdata, so those go into the key;
    // other types rely on the rdata appended next.
    if (r.type == kTypePtr || r.type == kTypeSrv) k += name_key(r.target) + ':' + std::to_string(r.port);
    k.append(r.rdata.begin(), r.rdata.end());
    return k;
}

}  // namespace

bool on_link(std::uint32_t source, const MdnsLink& link) {
    if ((source >> 16) == 0xA9FE) return true;  // 169.254/16
    for (const auto& a : link.addresses) {
        // For prefix 24 the mask is ~0u << 8 = 0xFFFFFF00. Prefix 0 gives an empty mask that
        // matches any source. 32 or more is handled apart because a shift by 32 is undefined.
        const std::uint32_t mask = a.prefix_len <= 0 ? 0 : a.prefix_len >= 32 ? ~0u : ~0u << (32 - a.prefix_len);
        if ((source & mask) == (a.ip & mask)) return true;
        if (a.peer != 0 && source == a.peer) return true;
    }
    return false;
}

std::uint32_t address_on(std::uint32_t service_ip, const MdnsLink& link) {
    for (const auto& a : link.addresses)
        if (a.ip == service_ip) return service_ip;
    // A link without addresses falls back to the service's address; set_links keeps no such link.
    return link.addresses.empty() ? service_ip : link.addresses.front().ip;
}

Result<void> MdnsEngine::validate(const ServiceInfo& info) {
    if (!encodable(split_name(info.type)))
        return err("invalid service type \"" + info.type + "\"");
    Name full = split_name(info.type);
    // The instance goes in as a single label, so dots inside it are not split.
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

std::vector<Record> MdnsEngine::records_of(const Entry& e, const MdnsLink& link, bool goodbye) const {
    const std::uint32_t other_ttl = goodbye ? 0 : e.info.other_ttl;
    std::vector<Record> out;
    // The order ptr, srv, txt, a, services is relied on: on_packet indexes these records by
    // position, and goodbyes_of drops the last.
    Record ptr;
    ptr.name = e.type;
    ptr.type = kTypePtr;
    ptr.ttl = other_ttl;
    ptr.target = e.full;
    out.push_back(ptr);

    Record srv;
    srv.name = e.full;
    srv.type = kTypeSrv;
    // SRV, TXT and A belong to this service alone and set the cache-flush bit; the two PTRs are
    // shared and do not.
    srv.cache_flush = true;
    srv.ttl = other_ttl;
    srv.port = e.info.port;
    srv.target = e.host;
    out.push_back(srv);

    Record txt;
    txt.name = e.full;
    txt.type = kTypeTxt;
    txt.cache_flush = true;
    txt.ttl = other_ttl;
    std::vector<std::string> entries;
    for (const auto& [k, v] : e.info.txt) entries.push_back(k + "=" + v);
    txt.rdata = txt_rdata(entries);
    out.push_back(txt);

    Record a;
    a.name = e.host;
    a.type = kTypeA;
    a.cache_flush = true;
    a.ttl = goodbye ? 0 : e.info.host_ttl;
    // The address is picked per link, so one service can announce different A data on different
    // links.
    a.rdata = a_rdata(address_on(e.ip, link));
    out.push_back(a);

    Record services;
    services.name = kServicesName;
    services.type = kTypePtr;
    services.ttl = other_ttl;
    services.target = e.type;
    out.push_back(services);
    return out;
}

std::vector<Record> MdnsEngine::goodbyes_of(const Entry& e, const MdnsLink& link) const {
    auto records = records_of(e, link, true);
    // The services pointer is shared by every service of the type: it stays while another
    // one remains.
    const bool type_remains = std::any_of(services_.begin(), services_.end(),
                                          [&](const auto& s) { return same_name(s.second.type, e.type); });
    // remove erases the entry before calling this, so only other services count here; the pop
    // relies on the services pointer being last.
    if (type_remains) records.pop_back();
    return records;
}

void MdnsEngine::announce(const std::string& key, const Entry& e, const MdnsLink& link, Clock::time_point now) {
    auto records = records_of(e, link, false);
    scheduled_.emplace(now, Scheduled{key, link.index, records});
    // The multimap holds both announcements, one due now and one a second later.
    scheduled_.emplace(now + kMulticastInterval, Scheduled{key, link.index, std::move(records)});
}

void MdnsEngine::note_multicast(int link, const Message& m, Clock::time_point now) {
    // Pruning runs only past 256 entries and drops those a second old or more, which
    // multicast_recently ignores anyway.
    if (last_multicast_.size() > kPruneAbove)
        std::erase_if(last_multicast_, [&](const auto& s) { return now - s.second >= kMulticastInterval; });
    for (const auto* list : {&m.answers, &m.additionals})
        for (const auto& r : *list) last_multicast_[{link, record_key(r)}] = now;
}

Outgoing MdnsEngine::multicast(int link, const Message& m, Clock::time_point now) {
    note_multicast(link, m, now);
    return Outgoing{serialize(m), link, std::nullopt};
}

bool MdnsEngine::multicast_recently(int link, const Record& r, Clock::time_point now) const {
    auto it = last_multicast_.find({link, record_key(r)});
    // A record sent exactly one interval ago counts as not recent.
    return it != last_multicast_.end() && now - it->second < kMulticastInterval;
}

void MdnsEngine::set_links(const std::vector<MdnsLink>& links, Clock::time_point now) {
    std::map<int, MdnsLink> next;
    for (const auto& l : links)
        if (!l.addresses.empty()) next.emplace(l.index, l);
    for (const auto& [index, old] : links_) {
        auto it = next.find(index);
        // An unchanged link keeps its queue; a changed or vanished one loses its pending packets,
        // goodbyes included, and its multicast history.
        if (it != next.end() && it->second == old) continue;
        const int gone = index;  // (a structured binding cannot be captured by every compiler)
        std::erase_if(scheduled_, [&](const auto& s) { return s.second.link == gone; });
        std::erase_if(last_multicast_, [&](const auto& s) { return s.first.first == gone; });
    }
    for (const auto& [index, link] : next) {
        auto old = links_.find(index);
        if (old != links_.end() && old->second == link) continue;
        for (const auto& [key, e] : services_) announce(key, e, link, now);
    }
    links_ = std::move(next);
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
    const std::string key = lower(info.full_name());
    // Re-registering cancels the old registration's pending announcements; goodbyes carry an empty
    // key and are untouched.
    std::erase_if(scheduled_, [&](const auto& s) { return s.second.service == key; });
    for (const auto& [index, link] : links_) announce(key, e, link, now);
    services_[key] = std::move(e);
    return {};
}

Result<void> MdnsEngine::remove(std::string_view full_name, Clock::time_point now) {
    const std::string key = lower(full_name);
    auto it = services_.find(key);
    if (it == services_.end()) return err("service \"" + std::string(full_name) + "\" is not registered");
    // Moved out first so the goodbyes can still be built after the map entry is gone.
    Entry e = std::move(it->second);
    services_.erase(it);
    // Its announcements still pending would contradict the goodbye.
    std::erase_if(scheduled_, [&](const auto& s) { return s.second.service == key; });
    // Goodbyes get an empty key so that a later add under the same name cannot cancel them.
    for (const auto& [index, link] : links_) scheduled_.emplace(now, Scheduled{std::string(), index, goodbyes_of(e, link)});
    return {};
}

std::vector<Outgoing> MdnsEngine::withdraw_all() {
    std::vector<Outgoing> out;
    const auto now = Clock::now();
    // Goodbyes of an earlier withdrawal that are still waiting go first.
    for (auto& [due, s] : scheduled_) {
        // Pending announcements are dropped; only goodbyes are sent, whatever their due time.
        if (!s.service.empty()) continue;
        Message m = authoritative_response();
        m.answers = std::move(s.records);
        out.push_back(multicast(s.link, std::move(m), now));
    }
    scheduled_.clear();
    for (const auto& [index, link] : links_) {
        Message m = authoritative_response();
        for (const auto& [key, e] : services_)
            for (const auto& r : records_of(e, link, true)) add_unique(m.answers, r);
        if (!m.answers.empty()) out.push_back(multicast(index, std::move(m), now));
    }
    services_.clear();
    return out;
}

bool MdnsEngine::has(std::string_view full_name) const { return services_.count(lower(full_name)) > 0; }

std::vector<Outgoing> MdnsEngine::on_timer(Clock::time_point now) {
    std::vector<Outgoing> out;
    // The multimap is ordered by due time, so its first entry is the earliest; entries due exactly
    // now are sent.
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
        auto node = scheduled_.extract(scheduled_.begin());
        Message m = authoritative_response();
        m.answers = std::move(node.mapped().records);
        out.push_back(multicast(node.mapped().link, std::move(m), now));
    }
    return out;
}

std::optional<MdnsEngine::Clock::time_point> MdnsEngine::next_deadline() const {
    if (scheduled_.empty()) return std::nullopt;
    return scheduled_.begin()->first;
}

}  // namespace mirovane
