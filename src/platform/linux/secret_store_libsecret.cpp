// Secret Service backend: the item carries the attributes service and user, so other
// tools (secret-tool lookup service ... user ...) find it too.
#include <libsecret/secret.h>

#include <memory>

#include "platform/secret_store.h"

namespace mirovane {

namespace {

const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "com.tolvery.mirovane.helper.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ServiceUnref {
    void operator()(SecretService* s) const { g_object_unref(s); }
};

std::string error_text(GError* e) { return e && e->message ? e->message : "unknown error"; }

// The lookup also answers "nothing" for an item it could not unlock (a locked keyring, a
// dismissed prompt). Only a search that finds no item at all, locked or not, means "not
// found"; anything else must not let the caller replace the stored key.
SecretLookup absent_or_locked(SecretService* svc, const std::string& service, const std::string& user) {
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", service.c_str(), "user", user.c_str(), nullptr);
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(svc, schema(), attributes, SECRET_SEARCH_NONE, nullptr, &raw);
    g_hash_table_unref(attributes);
    std::unique_ptr<GError, ErrorFree> error(raw);
    const bool exists = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (error) return {SecretLookup::Status::Unavailable, {}, error_text(error.get())};
    if (exists) return {SecretLookup::Status::Unavailable, {}, "the stored key is locked"};
    return {SecretLookup::Status::NotFound, {}, {}};
}

class LibsecretStore : public SecretStore {
public:
    SecretLookup read(std::string_view service, std::string_view user) override {
        GError* raw = nullptr;
        // Opening the service first tells "no store" apart from "no item".
        std::unique_ptr<SecretService, ServiceUnref> svc(
            secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
        std::unique_ptr<GError, ErrorFree> error(raw);
        if (!svc) return {SecretLookup::Status::Unavailable, {}, error_text(error.get())};
        std::string s(service), u(user);
        raw = nullptr;
        std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
            schema(), nullptr, &raw, "service", s.c_str(), "user", u.c_str(), nullptr));
        error.reset(raw);
        if (error) return {SecretLookup::Status::Unavailable, {}, error_text(error.get())};
        if (!value) return absent_or_locked(svc.get(), s, u);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        SecretLookup out{SecretLookup::Status::Found, {}, {}};
        out.secret.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                          reinterpret_cast<const std::uint8_t*>(bytes) + length);
        return out;
    }

    Result<void> write(std::string_view service, std::string_view user, std::string_view label,
                       std::span<const std::uint8_t> secret) override {
        std::string s(service), u(user), l(label);
        std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(
            reinterpret_cast<const gchar*>(secret.data()), gssize(secret.size()), "application/octet-stream"));
        GError* raw = nullptr;
        gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), value.get(),
                                                        nullptr, &raw, "service", s.c_str(), "user", u.c_str(),
                                                        nullptr);
        std::unique_ptr<GError, ErrorFree> error(raw);
        if (!ok || error) return err(error_text(error.get()));
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace mirovane
