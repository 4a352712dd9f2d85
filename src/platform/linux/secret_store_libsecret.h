#pragma once
// The identity key in the Secret Service.
#include <memory>

#include "platform/secret_store.h"

namespace mirovane {

// The Secret Service over the session bus (libsecret); defined by mirovane_secret_store_libsecret.
std::unique_ptr<SecretStore> make_system_secret_store();

}  // namespace mirovane
