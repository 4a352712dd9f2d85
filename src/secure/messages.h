#pragma once
// Every JSON message of the phone protocol, both directions.
//
// Phone -> helper: `Plain` (outer text), `Command` (inside an "x" envelope) and
// `PhoneHello` (inside the "pake3" box). Byte-string fields stay as the base64 text the
// phone sent: the caller decodes them (`b64_decode`, `decode_key32`), because what a bad
// text means differs per field.
//
// Helper -> phone: `HelperMessage` (unencrypted, or sealed inside "x") and `PairedInfo`
// (inside the "paired" box). Byte fields hold bytes; the writer encodes them.
//
// The readers are strict (RFC 8259 only, no byte-order mark, valid UTF-8, "t" exactly
// once, every field exactly once, nesting at most 127 levels for `Plain` and `Command`,
// integers as plain digit runs) and accept the array form `[tag, field...]` too. They
// report only "unreadable": the reason never leaves the helper.
// The writer is compact with keys in ascending byte order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "secure/bytes.h"
#include "secure/labels.h"

namespace mirovane {

namespace plain {
struct Pake1 { std::string t; };                           // "T": b64 of the phone's element
struct Pake3 { std::string mac; std::string box; };        // b64 confirmation, b64 box
struct Hello { std::string id; std::string e; std::uint32_t v = 0; };
struct X { std::string c; };                               // b64 of a sealed Command
}  // namespace plain
using Plain = std::variant<plain::Pake1, plain::Pake3, plain::Hello, plain::X>;

namespace cmd {
struct Move { double dx = 0; double dy = 0; };
struct Scroll { double dx = 0; double dy = 0; };
struct Click { std::string b; };
struct Button { std::string b; bool down = false; };
struct Volume { std::uint8_t v = 0; };
struct Key { std::string k; std::vector<std::string> mods; };
struct Text { std::string s; };
struct Action { std::string a; };
struct Ping {};
struct Forget {};
struct Apps {};
struct Open { std::string id; };
struct Url { std::string u; };
struct Icon { std::string id; };
}  // namespace cmd
using Command = std::variant<cmd::Move, cmd::Scroll, cmd::Click, cmd::Button, cmd::Volume, cmd::Key,
                             cmd::Text, cmd::Action, cmd::Ping, cmd::Forget, cmd::Apps, cmd::Open,
                             cmd::Url, cmd::Icon>;

struct PhoneHello {
    std::string name;  // as sent; the state keeps its first 60 characters
    std::string pk;    // b64 text as sent; `check_phone_hello` proves it is 32 bytes
};

// Which build reports itself as what.
inline constexpr std::string_view kHelperOs = "linux";

namespace out {
// Unencrypted.
struct Pake2 { Bytes32 s{}; Bytes32 mac{}; };
struct Waiting {};
struct Paired { Bytes box; };
struct HelloAck { Bytes32 e{}; };
struct Error { std::string code; std::string msg; };
struct X { Bytes c; };
// Sealed inside "x".
struct Welcome {
    std::string name;                        // HostInfo name
    std::string os{kHelperOs};
    std::uint32_t proto = kProtocolVersion;
    std::string version;                     // AppConfig version, "1.0.0"
};
struct Now {  // all six keys are always written, null for unknown
    std::optional<std::string> app, artist, title;
    std::optional<bool> muted, playing;
    std::optional<std::uint8_t> volume;
};
struct Pong {};
struct Opened { bool ok = false; std::optional<std::string> why; };
struct AppItem { std::string id; std::string n; };
struct Apps { bool enabled = false; std::vector<AppItem> list; };
struct Icon { std::string id; std::optional<std::string> png; };  // png: b64 text of the PNG, or null
struct Removed {};
}  // namespace out
using HelperMessage = std::variant<out::Pake2, out::Waiting, out::Paired, out::HelloAck, out::Error, out::X,
                                   out::Welcome, out::Now, out::Pong, out::Opened, out::Apps, out::Icon,
                                   out::Removed>;

struct PairedInfo {
    std::string id;     // new device id, 16 lowercase hex
    std::string name;   // HostInfo name
    std::string os{kHelperOs};
    Bytes32 pk{};       // the helper's Identity public key
};

// The fixed refusals; each ends the session right after it is sent.
enum class Refusal { Disabled, BadCode, Denied, UpdateApp, Unpaired, Removed };
out::Error refusal(Refusal r);

// Readers: nothing means unreadable.
std::optional<Plain> read_plain(std::string_view text);
std::optional<Command> parse_command(std::span<const std::uint8_t> plaintext);
std::optional<PhoneHello> read_phone_hello(std::span<const std::uint8_t> plaintext);
// The hello unchanged when its "pk" decodes strictly to exactly 32 bytes.
std::optional<PhoneHello> check_phone_hello(PhoneHello hello);

// Writers: compact JSON, keys in ascending byte order, no trailing newline.
std::string write_message(const HelperMessage& msg);
std::string write_paired_info(const PairedInfo& info);

}  // namespace mirovane
