/*
 * Builds the helper's key pair from a stored secret and wipes that secret when the Identity is
 * destroyed.
 */
#include "secure/identity.h"

#include "secure/bytes.h"
#include "secure/crypto.h"

namespace mirovane {

Identity::~Identity() { wipe(secret); }

Identity identity_from_secret(std::span<const std::uint8_t, 32> secret) {
    Identity id;
    std::copy(secret.begin(), secret.end(), id.secret.begin());
    id.public_key = x25519_base(secret);
    return id;
}

}  // namespace mirovane
