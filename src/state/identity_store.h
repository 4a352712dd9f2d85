#pragma once
// The helper's long-term identity key: kept in the credential store (service = the
// application identifier, user "helper-identity"), or, only while the store cannot keep
// it, in `identity.key` (32 raw bytes, mode 0600) in the application data folder. Only a
// store that answers "no such item" gets a new key; a store that fails in any other way
// (no default keyring, timeout) is treated as unavailable, so it never replaces an existing
// key. A key that is stored but locked is never replaced either: the store is asked to
// unlock it, and when it stays locked the start ends.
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

struct IdentityOptions {
    // Whether the store may show its unlock prompt: only where the user can see it.
    bool may_prompt = false;
    // Ends a wait on the unlock prompt; the result is then an error nobody reads.
    std::stop_token stop;
    // Receives the one line "OS key store unavailable, keeping the key in {path}\n"; by
    // default standard error.
    std::function<void(std::string_view)> report;
};

// An error only when the stored key stays locked: its text is the one line that says so.
// A failure of the random source is a panic.
Result<Identity> load_identity(const std::filesystem::path& data_dir, SecretStore& store,
                               const IdentityOptions& options = {});

}  // namespace mirovane
