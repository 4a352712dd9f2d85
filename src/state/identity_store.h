#pragma once
// The helper's long-term identity key: kept in the credential store (service = the
// application identifier, user "helper-identity"), or, only while the store cannot keep
// it, in `identity.key` (32 raw bytes, mode 0600) in the application data folder. Only a
// store that answers "no such item" gets a new key; a store that fails in any other way
// (locked, dismissed prompt, timeout) is treated as unavailable, so it never replaces an
// existing key.
#include <filesystem>
#include <functional>
#include <string_view>

#include "config/app_identity.h"
#include "platform/secret_store.h"
#include "secure/identity.h"

namespace mirovane {

inline constexpr std::string_view kAppIdentifier = kIdentifier;
inline constexpr std::string_view kIdentityUser = "helper-identity";
inline constexpr std::string_view kIdentityFileName = "identity.key";

// Never fails; a failure of the random source is a panic. `report` receives the one
// line ("OS key store unavailable, keeping the key in {path}\n"); by default stderr.
Identity load_identity(const std::filesystem::path& data_dir, SecretStore& store,
                       const std::function<void(std::string_view)>& report = {});

}  // namespace mirovane
