// The writer of what the helper sends: compact JSON, keys in ascending byte order (the
// default object of nlohmann-json is a std::map, ordered by bytes), only `"`, `\` and
// control characters escaped, non-ASCII written as is.
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "secure/messages.h"

namespace mirovane {
namespace {

using json = nlohmann::json;

// Wraps an optional so that an empty one is written as JSON null; the key then stays in the object
// instead of being left out.
template <class T>
json or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

// One overload per HelperMessage alternative, so std::visit in write_message stops compiling if an
// alternative has no overload. Each result carries its "t" tag. Keys land in byte order no matter
// how they are listed here, because the object is a std::map; for example, Waiting is written as
// {"t":"waiting"}.
struct ToJson {
    json operator()(const out::Pake2& m) const {
        return {{"S", b64_encode(m.s)}, {"mac", b64_encode(m.mac)}, {"t", "pake2"}};
    }
    json operator()(const out::Waiting&) const { return {{"t", "waiting"}}; }
    json operator()(const out::Paired& m) const { return {{"box", b64_encode(m.box)}, {"t", "paired"}}; }
    json operator()(const out::HelloAck& m) const { return {{"e", b64_encode(m.e)}, {"t", "hello_ack"}}; }
    json operator()(const out::Error& m) const { return {{"code", m.code}, {"msg", m.msg}, {"t", "error"}}; }
    json operator()(const out::X& m) const { return {{"c", b64_encode(m.c)}, {"t", "x"}}; }
    json operator()(const out::Welcome& m) const {
        return {{"name", m.name}, {"os", m.os}, {"proto", m.proto}, {"t", "welcome"}, {"version", m.version}};
    }
    json operator()(const out::Now& m) const {
        // An unknown volume becomes null and a known one a plain JSON number, for example 42.
        json volume = m.volume ? json(static_cast<unsigned>(*m.volume)) : json(nullptr);
        // All six media keys are always present, each either its value or null.
        return {{"app", or_null(m.app)},         {"artist", or_null(m.artist)}, {"muted", or_null(m.muted)},
                {"playing", or_null(m.playing)}, {"t", "now"},                 {"title", or_null(m.title)},
                {"volume", volume}};
    }
    json operator()(const out::Pong&) const { return {{"t", "pong"}}; }
    json operator()(const out::Opened& m) const { return {{"ok", m.ok}, {"t", "opened"}, {"why", or_null(m.why)}}; }
    json operator()(const out::Apps& m) const {
        // Starting from an explicit empty array makes an empty app list come out as [] rather than
        // null.
        json list = json::array();
        for (const auto& app : m.list) list.push_back({{"id", app.id}, {"n", app.n}});
        return {{"enabled", m.enabled}, {"list", std::move(list)}, {"t", "apps"}};
    }
    json operator()(const out::Icon& m) const { return {{"id", m.id}, {"png", or_null(m.png)}, {"t", "icon"}}; }
    json operator()(const out::Removed&) const { return {{"t", "removed"}}; }
};

// Invalid UTF-8 (a host name or media text from the system) becomes U+FFFD instead of a throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Maps each refusal to a fixed code and message for the phone. Removed shares the code "unpaired"
// with Unpaired and differs only in its message.
out::Error refusal(Refusal r) {
    switch (r) {
        case Refusal::Disabled: return {"disabled", "Remote control is turned off on this computer."};
        case Refusal::BadCode: return {"bad_code", "That code doesn't match. Check the code in the helper."};
        case Refusal::Denied: return {"denied", "The computer didn't allow this phone."};
        case Refusal::UpdateApp:
            return {"update_app", "This version of Mirovane is too old for this computer. Update the app."};
        case Refusal::Unpaired:
            return {"unpaired", "This phone isn't paired with this computer anymore. Pair it again."};
        case Refusal::Removed: return {"unpaired", "This phone was removed from the computer."};
    }
    // Reached only for a value outside the listed enumerators, for example an integer cast to
    // Refusal; it answers like Removed.
    return {"unpaired", "This phone was removed from the computer."};
}

// Picks the overload for whichever alternative the variant holds, then writes it compactly.
std::string write_message(const HelperMessage& msg) { return dump(std::visit(ToJson{}, msg)); }

// Has no "t" tag, because this object travels inside the sealed "paired" box; the public key is
// written as base64 text.
std::string write_paired_info(const PairedInfo& info) {
    return dump(json{{"id", info.id}, {"name", info.name}, {"os", info.os}, {"pk", b64_encode(info.pk)}});
}

}  // namespace mirovane
