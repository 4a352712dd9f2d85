#pragma once
// A phone's side of the protocol, for end-to-end tests and tools: it builds the texts a
// phone sends and checks or opens what the helper answers. The helper never uses it.
//
//   PhoneClient phone("Pixel", rng);
//   send(phone.pake1(code));                  // -> "pake2"
//   send(phone.pake3(pake2).value());         // -> "waiting", then "paired"
//   phone.paired(paired_text);                // keeps device id and helper key
//   send(phone.hello());                      // -> "hello_ack", "x"(welcome), "x"(now)
//   phone.hello_ack(ack);
//   send(phone.seal(R"({"t":"ping"})"));
//   phone.open(x_text).value();               // -> R"({"t":"pong"})"
//
// Not thread-safe; one client is one phone on one connection at a time.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "secure/crypto.h"
#include "secure/labels.h"
#include "secure/messages.h"
#include "secure/pake.h"
#include "secure/session_keys.h"

namespace mirovane {

class PhoneClient {
public:
    // A phone with a fresh long-term key drawn from `rng`.
    explicit PhoneClient(std::string name, RandomSource rng = system_random);
    PhoneClient(std::string name, const Bytes32& long_term_secret, RandomSource rng = system_random);

    const std::string& name() const { return name_; }
    const Bytes32& public_key() const { return public_key_; }
    std::string public_key_text() const;  // as the phone sends it in PhoneHello

    // Pairing. `pake3` checks the helper's confirmation unless `verify_helper` is false
    // (to let a test send a wrong-code "pake3" on purpose).
    std::string pake1(std::string_view code);
    Result<std::string> pake3(std::string_view pake2_text, bool verify_helper = true);
    Result<PairedInfo> paired(std::string_view paired_text);
    // For a phone paired by other means (a device put into the state directly).
    void set_pairing(std::string device_id, const Bytes32& helper_pk);

    // Greeting: a fresh ephemeral key per hello; `hello_ack` derives the session keys.
    std::string hello(std::uint32_t version = kProtocolVersion);
    Result<void> hello_ack(std::string_view hello_ack_text);

    // Sealed traffic after the greeting. `seal` takes a Command's JSON text and gives the
    // outer "x" text; `open` takes an "x" text from the helper and gives the inner JSON text.
    std::string seal(std::string_view command_json);
    Result<std::string> open(std::string_view x_text);

    // The "t" of a message text, when it has one (e.g. to spot an "error").
    static std::optional<std::string> tag_of(std::string_view text);

    const std::optional<PakeState>& pake() const { return pake_; }
    const std::optional<SessionKeys>& keys() const { return keys_; }
    std::optional<SessionKeys>& keys() { return keys_; }
    const std::string& device_id() const { return device_id_; }
    const Bytes32& helper_public_key() const { return helper_pk_; }
    const Bytes32& ephemeral_public_key() const { return ephemeral_public_; }

private:
    std::string name_;
    RandomSource rng_;
    Secret<32> secret_;
    Bytes32 public_key_{};
    std::optional<PakeInitiator> initiator_;
    std::optional<PakeState> pake_;
    std::string device_id_;
    Bytes32 helper_pk_{};
    Secret<32> ephemeral_secret_;
    Bytes32 ephemeral_public_{};
    std::optional<SessionKeys> keys_;
};

}  // namespace mirovane
