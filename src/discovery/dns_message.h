#pragma once
// DNS messages as multicast DNS uses them (RFC 1035 wire format, RFC 6762 bits). The
// parser reads untrusted network input: every read is bounds-checked, name compression
// pointers must point backwards and are followed a bounded number of times, labels are at
// most 63 bytes and names at most 255, counts that cannot fit the packet are refused, and
// the names of one packet may spell out at most 4 KiB plus four times its size (pointers
// otherwise let 9000 bytes name over 300 KiB). A malformed packet gives nullopt.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane::dns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kTypeAny = 255;
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kClassAny = 255;
inline constexpr std::uint16_t kClassMask = 0x7FFF;  // the top bit is QU / cache-flush
inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;
inline constexpr std::uint16_t kFlagTruncated = 0x0200;

using Name = std::vector<std::string>;  // labels, without the root

// "a.b.c." or "a.b.c" -> labels; one label may hold dots when given separately.
Name split_name(std::string_view dotted);
std::string join_name(const Name& name);
bool same_name(const Name& a, const Name& b);  // ASCII case-insensitive
// A name as one text that compares as names do (label by label, ASCII case-insensitively),
// for keys of maps and sets.
std::string name_key(const Name& name);
// Whether a name can be sent: labels 1-63 bytes, whole name at most 255 bytes encoded.
bool encodable(const Name& name);

struct Question {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t klass = 0;       // without the QU bit
    bool unicast_response = false; // the QU bit
};

struct Record {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t klass = kClassIn;  // without the cache-flush bit
    bool cache_flush = false;
    std::uint32_t ttl = 0;
    std::vector<std::uint8_t> rdata;  // as sent, for types without names in their data
    Name target;                      // PTR target, SRV target (decompressed)
    std::uint16_t priority = 0, weight = 0, port = 0;  // SRV
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;
};

// Which sections parse() reads: a responder answering a query needs only the questions
// and the known answers, and leaves the rest of the packet unread.
enum class Sections { All, QuestionsAndAnswers };

std::optional<Message> parse(std::span<const std::uint8_t> packet, Sections sections = Sections::All);

// Same owner, type and data; the TTL and the cache-flush bit aside.
bool same_record(const Record& a, const Record& b);
// Appends `r` unless an equal record is there already; whether it did.
bool add_unique(std::vector<Record>& list, const Record& r);
// An authoritative response, without records yet.
Message authoritative_response();

// Writes without name compression. Records of type PTR and SRV take their data from
// `target` (and the SRV fields); others from `rdata`.
std::vector<std::uint8_t> serialize(const Message& message);

// Helpers for record data.
std::vector<std::uint8_t> txt_rdata(const std::vector<std::string>& entries);
std::vector<std::uint8_t> a_rdata(std::uint32_t host_order_ipv4);

}  // namespace mirovane::dns
