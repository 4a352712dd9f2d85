#pragma once
// The operating system's credential store, addressed by (service, user). Blocking; call
// from the setup thread or a blocking-pool job.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mirovane {

struct SecretLookup {
    enum class Status {
        Found,
        NotFound,     // the store works and holds no such item
        Unavailable,  // no store, locked, prompt dismissed, timeout, any other error
    };
    Status status = Status::Unavailable;
    std::vector<std::uint8_t> secret;  // when Found
    std::string error;                 // when Unavailable
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretLookup read(std::string_view service, std::string_view user) = 0;
    // Creates or replaces the item.
    virtual Result<void> write(std::string_view service, std::string_view user, std::string_view label,
                               std::span<const std::uint8_t> secret) = 0;
};

// The Secret Service over the session bus (libsecret); defined by mirovane_secret_store_libsecret.
std::unique_ptr<SecretStore> make_system_secret_store();

}  // namespace mirovane
