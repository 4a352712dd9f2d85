#pragma once
// The helper's long-term identity key: kept in the credential store (service = the
// application identifier, user "helper-identity"), or, only while the store cannot keep
// it, in `identity.key` (32 raw bytes, mode 0600) in the application data folder.
//
// Paired phones know the key they were paired with, so it is never lost or replaced by
// chance:
// - a key file holds the key last used (it exists only while the store could not keep it):
//   when the store answers again, it moves into the store, replacing the one there;
// - a new key is made only when the store answers "no such item" and no phone is paired,
//   or when the store cannot be reached and no phone is paired (then in the key file);
// - a store that cannot be reached while phones are paired and there is no key file is
//   waited for a bounded time (a keyring still starting at login), then the start ends;
// - a key the store holds locked is asked to be unlocked, and the start ends when it stays
//   locked.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "config/app_identity.h"
#include "platform/secret_store.h"
#include "secure/identity.h"

namespace mirovane {

inline constexpr std::string_view kAppIdentifier = kIdentifier;
inline constexpr std::string_view kIdentityUser = "helper-identity";
inline constexpr std::string_view kIdentityFileName = "identity.key";

// How long a start with paired phones waits for a key store that cannot be reached: long
// enough for a keyring that a login is still starting.
inline constexpr std::chrono::seconds kKeyStorePatience{30};

struct IdentityOptions {
    // Whether the store may show its unlock prompt: only where the user can see it.
    bool may_prompt = false;
    // Ends a wait on the unlock prompt or on the store; the result is then an error nobody
    // reads.
    std::stop_token stop;
    // Receives the one line "OS key store unavailable, keeping the key in {path}\n"; by
    // default standard error.
    std::function<void(std::string_view)> report;
    // The phones paired at start: they need the key they were paired with.
    std::size_t paired_phones = 0;
    // How long to wait for a store that cannot be reached while phones need its key, and
    // how often to ask it again meanwhile.
    std::chrono::milliseconds patience = kKeyStorePatience;
    std::chrono::milliseconds retry_every{500};
};

// An error when the start must end: its text is the one line that says why and what to do.
// A failure of the random source is a panic.
Result<Identity> load_identity(const std::filesystem::path& data_dir, SecretStore& store,
                               const IdentityOptions& options = {});

}  // namespace mirovane
