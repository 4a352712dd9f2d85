#pragma once
// Fixed byte strings that enter the pairing proof, the confirmations and the session key
// derivation. The phone app holds them byte for byte. All eight differ: equal direction
// labels would give both directions one key and nonce sequence, and equal confirmation
// labels would let one side's proof be echoed back as the other's.
#include <cstdint>
#include <string_view>

namespace mirovane {

inline constexpr std::string_view kPakeLabel = "mirovane-pake-v2";
inline constexpr std::string_view kPakeMLabel = "mirovane-pake-M";
inline constexpr std::string_view kPakeNLabel = "mirovane-pake-N";
inline constexpr std::string_view kHelperConfirmLabel = "confH2";
inline constexpr std::string_view kPhoneConfirmLabel = "confP2";
inline constexpr std::string_view kSessionLabel = "mirovane-session-v2";
inline constexpr std::string_view kPhoneToHelperLabel = "p2h";
inline constexpr std::string_view kHelperToPhoneLabel = "h2p";

static_assert(kPakeLabel.size() == 16);
static_assert(kPakeMLabel.size() == 15);
static_assert(kPakeNLabel.size() == 15);
static_assert(kHelperConfirmLabel.size() == 6);
static_assert(kPhoneConfirmLabel.size() == 6);
static_assert(kSessionLabel.size() == 19);
static_assert(kPhoneToHelperLabel.size() == 3);
static_assert(kHelperToPhoneLabel.size() == 3);

// The phone protocol's version: "proto" of "welcome", the lowest "v" a "hello" may carry.
inline constexpr std::uint32_t kProtocolVersion = 2;

}  // namespace mirovane
