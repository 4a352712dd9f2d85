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
        Locked,       // the item is there but locked, or nothing was found while a collection is
                      // locked (it may hide the item); only the user can unlock it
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
    // Asks the store to unlock the item (or, when none is in sight, the locked collections
    // that may hide it) through its own prompt and waits for the user's
    // answer: true when it is unlocked, false when the prompt was dismissed or `stop` ended
    // the wait (the prompt is then withdrawn); an error when the store could not ask.
    virtual Result<bool> unlock(std::string_view service, std::string_view user, std::stop_token stop);
    // Replaces the item's secret where the item is, or creates it in the default keyring.
    // Never creates a keyring and never prompts: a locked item, or no item and no unlocked
    // default keyring, fails.
    virtual Result<void> write(std::string_view service, std::string_view user, std::string_view label,
                               std::span<const std::uint8_t> secret) = 0;
};

inline Result<bool> SecretStore::unlock(std::string_view, std::string_view, std::stop_token) {
    return err("this key store cannot ask to be unlocked");
}

}  // namespace mirovane
