#pragma once
// The operating system's credential store, addressed by (service, user). Blocking; call
// from a thread that may wait (never the event loop).
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mirovane {

struct SecretLookup {
    enum class Status {
        Found,
        NotFound,     // the store works, can keep a new item, and holds no such item
        Locked,       // the item is there but locked; only the user can unlock it
        Unavailable,  // no store, no default keyring, timeout, any other error
    };
    Status status = Status::Unavailable;
    std::vector<std::uint8_t> secret;  // when Found
    std::string error;                 // when Unavailable
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Never asks the user anything.
    virtual SecretLookup read(std::string_view service, std::string_view user) = 0;
    // Asks the store to unlock the item through its own prompt and waits for the user's
    // answer: true when it is unlocked, false when the prompt was dismissed or `stop` ended
    // the wait (the prompt is then withdrawn); an error when the store could not ask.
    virtual Result<bool> unlock(std::string_view service, std::string_view user, std::stop_token stop);
    // Creates or replaces the item. Never creates a keyring and never prompts: without an
    // unlocked default keyring it fails.
    virtual Result<void> write(std::string_view service, std::string_view user, std::string_view label,
                               std::span<const std::uint8_t> secret) = 0;
};

inline Result<bool> SecretStore::unlock(std::string_view, std::string_view, std::stop_token) {
    return err("this key store cannot ask to be unlocked");
}

// The Secret Service over the session bus (libsecret); defined by mirovane_secret_store_libsecret.
std::unique_ptr<SecretStore> make_system_secret_store();

}  // namespace mirovane
