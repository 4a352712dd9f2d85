// The Secret Service as the keyring tests see it, one command per run, under the session bus
// they give it:
//   load DIR   loads the identity twice; prints "same=1|0 file=1|0" (the same key both
//              times; whether a key file remains)
//   key DIR [prompt]
//              loads the identity once, with the unlock prompt allowed when "prompt" is
//              given; prints "public=HEX file=1|0" or "error: TEXT"
//   lock       locks the default keyring; prints "locked" or "not locked"
//   read       what a read of the helper's key sees: found, not-found, locked, unavailable
//   keyrings   "default=PATH|none collections=N", and " locked" when the default keyring is
#include <libsecret/secret.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/linux/secret_store_libsecret.h"
#include "platform/secret_store.h"
#include "state/identity_store.h"

namespace {

SecretService* service() {
    GError* error = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (error) g_error_free(error);
    return s;
}

bool lock_default_collection() {
    SecretService* svc = service();
    if (!svc) return false;
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        locked = secret_service_lock_sync(svc, objects, nullptr, nullptr, &error) > 0;
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (error) g_error_free(error);
    g_object_unref(svc);
    return locked;
}

std::string keyrings() {
    SecretService* svc = service();
    if (!svc) return "no secret service";
    GError* error = nullptr;
    SecretCollection* fallback =
        secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) g_error_free(error);
    GList* collections = secret_service_get_collections(svc);
    std::string out = "default=" +
                      std::string(fallback ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(fallback)) : "none") +
                      " collections=" + std::to_string(g_list_length(collections)) +
                      (fallback && secret_collection_get_locked(fallback) ? " locked" : "");
    g_list_free_full(collections, g_object_unref);
    if (fallback) g_object_unref(fallback);
    g_object_unref(svc);
    return out;
}

const char* status_name(mirovane::SecretLookup::Status s) {
    using S = mirovane::SecretLookup::Status;
    switch (s) {
        case S::Found: return "found";
        case S::NotFound: return "not-found";
        case S::Locked: return "locked";
        case S::Unavailable: return "unavailable";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    auto store = mirovane::make_system_secret_store();
    if (command == "load" && argc == 3) {
        auto first = mirovane::load_identity(argv[2], *store);
        auto second = mirovane::load_identity(argv[2], *store);
        if (!first || !second) {
            std::printf("error: %s\n", (first ? second : first).error().c_str());
            return 1;
        }
        const bool same = first->public_key == second->public_key;
        const bool file = std::filesystem::exists(std::filesystem::path(argv[2]) / "identity.key");
        std::printf("same=%d file=%d\n", same ? 1 : 0, file ? 1 : 0);
    } else if (command == "key" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "prompt"))) {
        auto loaded = mirovane::load_identity(argv[2], *store, {.may_prompt = argc == 4});
        if (!loaded) {
            std::printf("error: %s\n", loaded.error().c_str());
            return 1;
        }
        std::string hex;
        for (auto byte : loaded->public_key) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            hex += two;
        }
        const bool file = std::filesystem::exists(std::filesystem::path(argv[2]) / "identity.key");
        std::printf("public=%s file=%d\n", hex.c_str(), file ? 1 : 0);
    } else if (command == "lock") {
        std::printf("%s\n", lock_default_collection() ? "locked" : "not locked");
    } else if (command == "read") {
        std::printf("%s\n", status_name(store->read(mirovane::kAppIdentifier, mirovane::kIdentityUser).status));
    } else if (command == "keyrings") {
        std::printf("%s\n", keyrings().c_str());
    } else {
        return 2;
    }
    return 0;
}
