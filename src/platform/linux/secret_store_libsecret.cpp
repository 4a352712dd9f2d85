// Secret Service backend: the item carries the attributes service and user, so other
// tools (secret-tool lookup service ... user ...) find it too.
//
// libsecret's convenience calls unlock what they touch and create a default keyring when
// there is none, each behind a password prompt that nobody may be there to answer. Here
// reading and writing never prompt: the search neither unlocks nor reads secrets, a
// store without a default keyring counts as unavailable, and only `unlock` asks the user.
//
// Some providers leave the items of a locked collection out of searches: nothing found
// while a collection is locked counts as locked, since the key may be in there.
#include "platform/linux/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/glib/glib_ptr.h"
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

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ServicePtr = GObjectPtr<SecretService>;
using ItemPtr = GObjectPtr<SecretItem>;

std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

Result<ServicePtr> open_service() {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    GErrorPtr error(raw);
    if (!service) return err(error_text(error.get()));
    return service;
}

// Every item of ours, locked or not; nothing is unlocked and no secret is read.
Result<std::vector<ItemPtr>> find_items(SecretService* service, const std::string& name, const std::string& user) {
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", name.c_str(), "user", user.c_str(), nullptr);
    GError* raw = nullptr;
    GList* found = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &raw);
    g_hash_table_unref(attributes);
    GErrorPtr error(raw);
    std::vector<ItemPtr> items;
    for (GList* at = found; at; at = at->next) items.emplace_back(static_cast<SecretItem*>(at->data));
    g_list_free(found);
    if (error) return err(error_text(error.get()));
    return items;
}

// One property, asked afresh: libsecret's cached proxies miss what changed while no main
// loop of theirs ran (an unlock through a prompt, for one).
Result<GVariantPtr> property(SecretService* service, const char* path, const char* interface, const char* name) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)), path,
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    GErrorPtr error(raw);
    if (!reply) return err(error_text(error.get()));
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return GVariantPtr(value);
}

// The object paths of the collections that are locked now.
Result<std::vector<std::string>> locked_collections(SecretService* service) {
    auto all = property(service, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Collections");
    if (!all) return err(all.error());
    if (!g_variant_is_of_type(all->get(), G_VARIANT_TYPE("ao"))) return err("the key store lists its keyrings oddly");
    std::vector<std::string> locked;
    GVariantIter it;
    g_variant_iter_init(&it, all->get());
    const gchar* path = nullptr;
    while (g_variant_iter_next(&it, "&o", &path)) {
        auto is_locked = property(service, path, "org.freedesktop.Secret.Collection", "Locked");
        if (!is_locked) return err(is_locked.error());
        if (g_variant_is_of_type(is_locked->get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(is_locked->get()))
            locked.emplace_back(path);
    }
    return locked;
}

// The default keyring; none when the store has no default keyring.
Result<std::optional<GObjectPtr<SecretCollection>>> default_collection(SecretService* service) {
    GError* raw = nullptr;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    GErrorPtr error(raw);
    if (error) return err(error_text(error.get()));
    if (!collection) return std::optional<GObjectPtr<SecretCollection>>();
    return std::optional(std::move(collection));
}

class LibsecretStore : public SecretStore {
public:
    SecretLookup read(std::string_view service, std::string_view user) override {
        auto unavailable = [](std::string why) { return SecretLookup{SecretLookup::Status::Unavailable, {}, std::move(why)}; };
        auto opened = open_service();
        if (!opened) return unavailable(opened.error());
        auto items = find_items(opened->get(), std::string(service), std::string(user));
        if (!items) return unavailable(items.error());
        bool locked = false;
        for (auto& item : *items) {
            if (secret_item_get_locked(item.get())) {
                locked = true;
                continue;
            }
            GError* raw = nullptr;
            const bool loaded = secret_item_load_secret_sync(item.get(), nullptr, &raw);
            GErrorPtr error(raw);
            if (!loaded) return unavailable(error_text(error.get()));
            ValuePtr value(secret_item_get_secret(item.get()));
            if (!value) return unavailable("the stored key could not be read");
            gsize length = 0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
            return {SecretLookup::Status::Found, std::vector<std::uint8_t>(bytes, bytes + length), {}};
        }
        if (locked) return {SecretLookup::Status::Locked, {}, {}};
        auto hiding = locked_collections(opened->get());
        if (!hiding) return unavailable(hiding.error());
        if (!hiding->empty()) return {SecretLookup::Status::Locked, {}, {}};
        // Nothing stored. Keeping a new key needs a default keyring; making one would ask the
        // user for a new password, which the helper never does.
        auto keyring = default_collection(opened->get());
        if (!keyring) return unavailable(keyring.error());
        if (!*keyring) return unavailable("there is no default keyring");
        return {SecretLookup::Status::NotFound, {}, {}};
    }

    Result<bool> unlock(std::string_view service, std::string_view user, std::stop_token stop) override {
        auto opened = open_service();
        if (!opened) return err(opened.error());
        auto items = find_items(opened->get(), std::string(service), std::string(user));
        if (!items) return err(items.error());
        GList* list = nullptr;
        for (auto& item : *items)
            if (secret_item_get_locked(item.get())) list = g_list_append(list, item.get());
        // Nothing locked in sight: the key may be hidden in a locked collection. Those are
        // named by path alone.
        std::vector<GObjectPtr<GDBusProxy>> collections;
        if (!list) {
            auto paths = locked_collections(opened->get());
            if (!paths) return err(paths.error());
            for (const auto& path : *paths) {
                GError* raw = nullptr;
                GObjectPtr<GDBusProxy> collection(g_dbus_proxy_new_sync(
                    g_dbus_proxy_get_connection(G_DBUS_PROXY(opened->get())),
                    static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                 G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
                    nullptr, g_dbus_proxy_get_name(G_DBUS_PROXY(opened->get())), path.c_str(),
                    "org.freedesktop.Secret.Collection", nullptr, &raw));
                GErrorPtr error(raw);
                if (!collection) {
                    g_list_free(list);
                    return err(error_text(error.get()));
                }
                list = g_list_append(list, collection.get());
                collections.push_back(std::move(collection));
            }
        }
        if (!list) return true;
        GObjectPtr<GCancellable> cancel(g_cancellable_new());
        // Cancelling withdraws the keyring's prompt.
        std::stop_callback on_stop(stop, [c = cancel.get()] { g_cancellable_cancel(c); });
        GError* raw = nullptr;
        const gint unlocked = secret_service_unlock_sync(opened->get(), list, cancel.get(), nullptr, &raw);
        g_list_free(list);
        GErrorPtr error(raw);
        if (stop.stop_requested()) return false;
        if (error) return err(error_text(error.get()));
        return unlocked > 0;
    }

    Result<void> write(std::string_view service, std::string_view user, std::string_view label,
                       std::span<const std::uint8_t> secret) override {
        auto opened = open_service();
        if (!opened) return err(opened.error());
        ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()), gssize(secret.size()),
                                        "application/octet-stream"));
        // The item may live in another keyring than the default one: it is replaced where it is.
        auto items = find_items(opened->get(), std::string(service), std::string(user));
        if (!items) return err(items.error());
        for (auto& item : *items)
            if (secret_item_get_locked(item.get())) return err("the stored key is locked");
        for (auto& item : *items) {
            GError* raw = nullptr;
            const gboolean ok = secret_item_set_secret_sync(item.get(), value.get(), nullptr, &raw);
            GErrorPtr error(raw);
            if (!ok || error) return err(error_text(error.get()));
        }
        if (!items->empty()) return {};
        auto keyring = default_collection(opened->get());
        if (!keyring) return err(keyring.error());
        if (!*keyring) return err("there is no default keyring");
        if (secret_collection_get_locked((*keyring)->get())) return err("the default keyring is locked");
        std::string s(service), u(user), l(label);
        GError* raw = nullptr;
        const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(),
                                                              value.get(), nullptr, &raw, "service", s.c_str(),
                                                              "user", u.c_str(), nullptr);
        GErrorPtr error(raw);
        if (!ok || error) return err(error_text(error.get()));
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace mirovane
