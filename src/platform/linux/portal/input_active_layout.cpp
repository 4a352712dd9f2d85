#include "platform/linux/portal/input_active_layout.h"

#include <gio/gio.h>

#include <algorithm>

#include "platform/linux/glib/bus_connect.h"
#include "platform/linux/glib/glib_ptr.h"

namespace mirovane {

namespace {

// The shell puts at most this many layouts into one keymap.
constexpr std::size_t kLayoutsPerKeymap = 4;

bool names(std::string_view desktops, std::string_view name) {
    // A colon-separated list, e.g. "ubuntu:GNOME".
    while (!desktops.empty()) {
        auto colon = desktops.find(':');
        if (desktops.substr(0, colon) == name) return true;
        if (colon == std::string_view::npos) break;
        desktops.remove_prefix(colon + 1);
    }
    return false;
}

class Unknown final : public ActiveLayout {
public:
    std::optional<std::uint32_t> index() override { return std::nullopt; }
};

// kwin says which layout is active through org.kde.keyboard /Layouts getLayout.
class KdeLayout final : public ActiveLayout {
public:
    KdeLayout(const std::string& bus_address, std::chrono::milliseconds limit)
        : connector_(private_bus(bus_address.empty() ? std::nullopt : std::optional<std::string>(bus_address))),
          limit_(limit) {}
    ~KdeLayout() override {
        if (conn_) g_dbus_connection_close(conn_.get(), nullptr, nullptr, nullptr);
    }

    std::optional<std::uint32_t> index() override {
        if (!conn_ || g_dbus_connection_is_closed(conn_.get())) {
            auto made = connector_.connect(limit_);
            if (!made.connection) return std::nullopt;
            conn_ = std::move(made.connection);
        }
        GVariantPtr reply(g_dbus_connection_call_sync(conn_.get(), "org.kde.keyboard", "/Layouts",
                                                      "org.kde.KeyboardLayouts", "getLayout", nullptr,
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                      static_cast<int>(limit_.count()), nullptr, nullptr));
        if (!reply) return std::nullopt;
        std::uint32_t index = 0;
        g_variant_get(reply.get(), "(u)", &index);
        return index;
    }

private:
    BusConnector connector_;
    std::chrono::milliseconds limit_;
    GObjectPtr<GDBusConnection> conn_;
};

InputSources read_sources(GSettings* settings, const char* key) {
    InputSources out;
    GVariantPtr value(g_settings_get_value(settings, key));
    GVariantIter it;
    g_variant_iter_init(&it, value.get());
    const gchar *type, *id;
    while (g_variant_iter_next(&it, "(&s&s)", &type, &id)) out.emplace_back(type, id);
    return out;
}

// GNOME's input sources, read from its settings when they are installed.
class GnomeLayout final : public ActiveLayout {
public:
    static std::unique_ptr<ActiveLayout> open() {
        constexpr const char* kSchema = "org.gnome.desktop.input-sources";
        GSettingsSchemaSource* all = g_settings_schema_source_get_default();
        GSettingsSchema* schema = all ? g_settings_schema_source_lookup(all, kSchema, TRUE) : nullptr;
        if (!schema) return std::make_unique<Unknown>();
        const bool usable = g_settings_schema_has_key(schema, "sources") && g_settings_schema_has_key(schema, "mru-sources");
        g_settings_schema_unref(schema);
        if (!usable) return std::make_unique<Unknown>();
        return std::unique_ptr<ActiveLayout>(new GnomeLayout(g_settings_new(kSchema)));
    }
    ~GnomeLayout() override { g_object_unref(settings_); }

    std::optional<std::uint32_t> index() override {
        return gnome_active_layout(read_sources(settings_, "sources"), read_sources(settings_, "mru-sources"));
    }

private:
    explicit GnomeLayout(GSettings* settings) : settings_(settings) {}
    GSettings* settings_;
};

}  // namespace

std::optional<std::uint32_t> gnome_active_layout(const InputSources& sources, const InputSources& mru) {
    if (sources.empty()) return std::nullopt;
    std::vector<std::string> layouts;
    for (const auto& [type, id] : sources) {
        if (type != "xkb") return std::nullopt;
        if (std::find(layouts.begin(), layouts.end(), id) == layouts.end()) layouts.push_back(id);
    }
    // Before the user has switched, the first source is the current one.
    const std::string& current = mru.empty() ? sources.front().second : mru.front().second;
    if (!mru.empty() && mru.front().first != "xkb") return std::nullopt;
    auto at = std::find(layouts.begin(), layouts.end(), current);
    if (at == layouts.end()) return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::size_t>(at - layouts.begin()) % kLayoutsPerKeymap);
}

std::unique_ptr<ActiveLayout> active_layout_for(std::string_view current_desktop, const std::string& bus_address,
                                                std::chrono::milliseconds limit) {
    if (names(current_desktop, "KDE")) return std::make_unique<KdeLayout>(bus_address, limit);
    if (names(current_desktop, "GNOME")) return GnomeLayout::open();
    return std::make_unique<Unknown>();
}

}  // namespace mirovane
