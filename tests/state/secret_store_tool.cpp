// Loads the identity twice through the Secret Service and prints both public keys and
// whether a key file remains; then locks the keyring and reports what a read sees (a
// locked item must not read as missing). Run by the keyring test under a private session bus.
#include <libsecret/secret.h>

#include <cstdio>
#include <filesystem>

#include "platform/secret_store.h"
#include "state/identity_store.h"

namespace {

// Locks the default collection; false when the keyring would not lock.
bool lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return false;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (error) g_error_free(error);
    g_object_unref(service);
    return locked;
}

const char* status_name(mirovane::SecretLookup::Status s) {
    using S = mirovane::SecretLookup::Status;
    return s == S::Found ? "found" : s == S::NotFound ? "not-found" : "unavailable";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto store = mirovane::make_system_secret_store();
    auto first = mirovane::load_identity(argv[1], *store);
    auto second = mirovane::load_identity(argv[1], *store);
    bool same = first.public_key == second.public_key;
    bool file = std::filesystem::exists(std::filesystem::path(argv[1]) / "identity.key");
    std::printf("same=%d file=%d\n", same ? 1 : 0, file ? 1 : 0);
    std::fflush(stdout);
    if (file || !lock_default_collection()) return 0;
    auto read = store->read(mirovane::kAppIdentifier, mirovane::kIdentityUser);
    std::printf("locked read=%s\n", status_name(read.status));
    return 0;
}
