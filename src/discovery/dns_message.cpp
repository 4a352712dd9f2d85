/*
 * Reads and writes DNS messages for mDNS. parse reads the header, the questions and the record
 * sections through Reader, which checks every read against the packet size, follows compression
 * pointers only backwards and limits the decoded name bytes for each packet. PTR and SRV data is
 * decoded into its fields, and every type also keeps its raw bytes. serialize writes names without
 * compression and rebuilds PTR and SRV data from the decoded fields.
 */
#include "discovery/dns_message.h"

#include <algorithm>

namespace mirovane::dns {

namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;
constexpr int kMaxPointerHops = 16;

// ASCII only; bytes outside A-Z, UTF-8 among them, stay as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Pointers let a few bytes name up to 255: the names of one packet may spell out at most
// this much, which no honest packet comes near (its names expand about twofold), so the
// work one packet causes stays proportional to its size.
std::size_t name_budget(std::size_t packet_size) { return 4096 + 4 * packet_size; }

// Cursor over one packet: each fixed-width read checks that the bytes remain, reads big-endian and
// advances only on success.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> p) : p_(p), budget_(name_budget(p.size())) {}

    bool u8(std::uint8_t& v) {
        if (pos_ + 1 > p_.size()) return false;
        v = p_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& v) {
        if (pos_ + 2 > p_.size()) return false;
        v = std::uint16_t(p_[pos_] << 8 | p_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (pos_ + 4 > p_.size()) return false;
        v = std::uint32_t(p_[pos_]) << 24 | std::uint32_t(p_[pos_ + 1]) << 16 | std::uint32_t(p_[pos_ + 2]) << 8 |
            std::uint32_t(p_[pos_ + 3]);
        pos_ += 4;
        return true;
    }

    // Reads a name at the cursor, following compression pointers (only to earlier
    // offsets, at most kMaxPointerHops times).
    bool name(Name& out) { return name_at(pos_, out, &pos_); }

    // Reads a name at `at`; when `after` is set, it receives the offset behind the name
    // as it stands in place (pointers end it).
    bool name_at(std::size_t at, Name& out, std::size_t* after) {
        out.clear();
        // encoded is the name's uncompressed wire size: one length byte plus the bytes for each
        // label, plus the root byte, so "a.bc" counts 2 + 3 + 1 = 6.
        std::size_t encoded = 1;  // the root byte
        std::size_t cur = at;
        std::size_t lowest = at;  // a pointer must go below every place already read
        int hops = 0;
        bool jumped = false;
        for (;;) {
            if (cur >= p_.size()) return false;
            std::uint8_t len = p_[cur];
            if ((len & 0xC0) == 0xC0) {
                if (cur + 1 >= p_.size()) return false;
                // The target is the low 14 bits: bytes 0xC0 0x0C point to offset 12.
                std::size_t target = std::size_t(len & 0x3F) << 8 | p_[cur + 1];
                // Each target must lie below every offset read so far, which rules out loops; the
                // hop cap limits the length of a chain.
                if (target >= lowest || ++hops > kMaxPointerHops) return false;
                // Only the first pointer ends the name in place; later jumps leave after
                // unchanged.
                if (!jumped && after) *after = cur + 2;
                jumped = true;
                lowest = target;
                cur = target;
                continue;
            }
            if ((len & 0xC0) != 0) return false;  // reserved label types
            if (len == 0) {
                if (!jumped && after) *after = cur + 1;
                // Each complete name takes its encoded size from the packet's budget, so once the
                // budget is spent every further name fails.
                if (encoded > budget_) return false;
                budget_ -= encoded;
                return true;
            }
            // A label over 63 bytes, or one running past the packet, fails the read.
            if (len > kMaxLabel || cur + 1 + len > p_.size()) return false;
            encoded += 1 + len;
            if (encoded > kMaxName) return false;
            out.emplace_back(reinterpret_cast<const char*>(p_.data() + cur + 1), len);
            cur += 1 + len;
        }
    }

    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return p_.size() - pos_; }
    void seek(std::size_t at) { pos_ = at; }

private:
    std::span<const std::uint8_t> p_;
    std::size_t pos_ = 0;
    std::size_t budget_;
};

// Reads one record at the cursor and leaves the cursor just past its data.
bool read_record(Reader& r, std::span<const std::uint8_t> packet, Record& rec) {
    std::uint16_t klass = 0, rdlen = 0;
    if (!r.name(rec.name) || !r.u16(rec.type) || !r.u16(klass) || !r.u32(rec.ttl) || !r.u16(rdlen)) return false;
    // The class's top bit is the mDNS cache-flush flag; the rest, masked by kClassMask, is the
    // class.
    rec.klass = klass & kClassMask;
    rec.cache_flush = (klass & 0x8000) != 0;
    // rdlen must fit in what remains, so end never passes the packet.
    if (rdlen > r.remaining()) return false;
    const std::size_t start = r.pos();
    const std::size_t end = start + rdlen;
    rec.rdata.assign(packet.begin() + std::ptrdiff_t(start), packet.begin() + std::ptrdiff_t(end));
    if (rec.type == kTypePtr) {
        std::size_t after = 0;
        // The PTR target must fill the data exactly; name_at reads from the whole packet, so
        // pointers into earlier records resolve.
        if (!r.name_at(start, rec.target, &after) || after != end) return false;
    } else if (rec.type == kTypeSrv) {
        if (!r.u16(rec.priority) || !r.u16(rec.weight) || !r.u16(rec.port)) return false;
        std::size_t after = 0;
        // SRV data is priority, weight and port (six bytes), then a target that must end exactly
        // at end; a position past end means rdlen was under six.
        if (r.pos() > end || !r.name_at(r.pos(), rec.target, &after) || after != end) return false;
    }
    // A seek is needed because the name reads did not move the cursor.
    r.seek(end);
    return true;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, std::uint16_t(v >> 16));
    put16(out, std::uint16_t(v));
}
// Written in full with no compression, ending with the root byte 0.
void put_name(std::vector<std::uint8_t>& out, const Name& name) {
    for (const auto& label : name) {
        out.push_back(std::uint8_t(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
}

void put_record(std::vector<std::uint8_t>& out, const Record& rec) {
    put_name(out, rec.name);
    put16(out, rec.type);
    put16(out, std::uint16_t(rec.klass | (rec.cache_flush ? 0x8000 : 0)));
    put32(out, rec.ttl);
    std::vector<std::uint8_t> data;
    if (rec.type == kTypePtr) {
        put_name(data, rec.target);
    } else if (rec.type == kTypeSrv) {
        put16(data, rec.priority);
        put16(data, rec.weight);
        put16(data, rec.port);
        put_name(data, rec.target);
    } else {
        // Other types are written from their raw data; PTR and SRV are rebuilt from the decoded
        // fields, so changing only their rdata changes nothing.
        data = rec.rdata;
    }
    put16(out, std::uint16_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

// "a.b.local." gives a, b and local, since the trailing dot leaves an empty rest that ends the
// loop; "a..b" keeps an empty middle label.
Name split_name(std::string_view dotted) {
    Name out;
    while (!dotted.empty()) {
        auto dot = dotted.find('.');
        out.emplace_back(dotted.substr(0, dot));
        if (dot == std::string_view::npos) break;
        dotted.remove_prefix(dot + 1);
    }
    return out;
}

std::string join_name(const Name& name) {
    std::string out;
    // Every label gets a trailing dot: a, b gives "a.b.", and an empty name gives "".
    for (const auto& l : name) out += l + ".";
    return out;
}

bool same_name(const Name& a, const Name& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t k = 0; k < a[i].size(); ++k)
            if (lower(a[i][k]) != lower(b[i][k])) return false;
    }
    return true;
}

// Each lowercased label is prefixed by its length as one char, so "ab.c" and "a.bc" give different
// keys.
std::string name_key(const Name& name) {
    std::string k;
    for (const auto& label : name) {
        k += char(label.size());
        for (char ch : label) k += lower(ch);
    }
    return k;
}

namespace {

// PTR and SRV targets compare case-insensitively, other types by raw bytes; TTL, class and
// cache-flush are not compared.
bool same_data(const Record& a, const Record& b) {
    if (a.type != b.type) return false;
    if (a.type == kTypePtr) return same_name(a.target, b.target);
    if (a.type == kTypeSrv)
        return same_name(a.target, b.target) && a.port == b.port && a.priority == b.priority && a.weight == b.weight;
    return a.rdata == b.rdata;
}

}  // namespace

bool same_record(const Record& a, const Record& b) { return same_name(a.name, b.name) && same_data(a, b); }

// Appends r unless a record with the same name and data is already there; returns true when it was
// added.
bool add_unique(std::vector<Record>& list, const Record& r) {
    for (const auto& x : list)
        if (same_record(x, r)) return false;
    list.push_back(r);
    return true;
}

Message authoritative_response() {
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    return m;
}

// True when every label is 1 to 63 bytes and the wire size, counting length bytes and the root, is
// at most 255.
bool encodable(const Name& name) {
    std::size_t total = 1;
    for (const auto& l : name) {
        if (l.empty() || l.size() > kMaxLabel) return false;
        total += 1 + l.size();
    }
    return total <= kMaxName;
}

std::optional<Message> parse(std::span<const std::uint8_t> packet, Sections sections) {
    Reader r(packet);
    Message m;
    std::uint16_t qd = 0, an = 0, ns = 0, ar = 0;
    if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar)) return std::nullopt;
    // A question takes at least 5 bytes and a record at least 11: refuse counts that
    // cannot fit before reserving anything.
    if (sections == Sections::QuestionsAndAnswers) ns = ar = 0;
    // With 2 questions and 3 answers, at least 10 + 33 = 43 bytes must follow the header.
    if (std::size_t(qd) * 5 + (std::size_t(an) + ns + ar) * 11 > r.remaining()) return std::nullopt;
    m.questions.reserve(qd);
    for (std::uint16_t i = 0; i < qd; ++i) {
        Question q;
        std::uint16_t klass = 0;
        if (!r.name(q.name) || !r.u16(q.type) || !r.u16(klass)) return std::nullopt;
        q.klass = klass & kClassMask;
        q.unicast_response = (klass & 0x8000) != 0;
        m.questions.push_back(std::move(q));
    }
    // Sections are read in wire order; any bad record rejects the whole packet.
    for (auto [count, list] : {std::pair{an, &m.answers}, std::pair{ns, &m.authorities}, std::pair{ar, &m.additionals}}) {
        list->reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            Record rec;
            if (!read_record(r, packet, rec)) return std::nullopt;
            list->push_back(std::move(rec));
        }
    }
    return m;
}

std::vector<std::uint8_t> serialize(const Message& m) {
    std::vector<std::uint8_t> out;
    put16(out, m.id);
    put16(out, m.flags);
    put16(out, std::uint16_t(m.questions.size()));
    put16(out, std::uint16_t(m.answers.size()));
    put16(out, std::uint16_t(m.authorities.size()));
    put16(out, std::uint16_t(m.additionals.size()));
    for (const auto& q : m.questions) {
        put_name(out, q.name);
        put16(out, q.type);
        put16(out, std::uint16_t(q.klass | (q.unicast_response ? 0x8000 : 0)));
    }
    for (const auto* list : {&m.answers, &m.authorities, &m.additionals})
        for (const auto& rec : *list) put_record(out, rec);
    return out;
}

std::vector<std::uint8_t> txt_rdata(const std::vector<std::string>& entries) {
    std::vector<std::uint8_t> out;
    for (const auto& e : entries) {
        // Each entry is one length byte and its bytes, cut to 255.
        out.push_back(std::uint8_t(std::min<std::size_t>(e.size(), 255)));
        out.insert(out.end(), e.begin(), e.begin() + std::ptrdiff_t(std::min<std::size_t>(e.size(), 255)));
    }
    // With no entries, the data is a single zero byte: one empty string.
    if (out.empty()) out.push_back(0);
    return out;
}

std::vector<std::uint8_t> a_rdata(std::uint32_t ip) {
    // Most significant byte first: 0x01020304 gives 1, 2, 3, 4.
    return {std::uint8_t(ip >> 24), std::uint8_t(ip >> 16), std::uint8_t(ip >> 8), std::uint8_t(ip)};
}

}  // namespace mirovane::dns
