// Loads the identity twice through the Secret Service and prints both public keys and
// whether a key file remains; run by the keyring test under a private session bus.
#include <cstdio>
#include <filesystem>

#include "platform/secret_store.h"
#include "state/identity_store.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto store = mirovane::make_system_secret_store();
    auto first = mirovane::load_identity(argv[1], *store);
    auto second = mirovane::load_identity(argv[1], *store);
    bool same = first.public_key == second.public_key;
    bool file = std::filesystem::exists(std::filesystem::path(argv[1]) / "identity.key");
    std::printf("same=%d file=%d\n", same ? 1 : 0, file ? 1 : 0);
    return 0;
}
