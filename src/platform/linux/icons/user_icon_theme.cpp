#include "platform/linux/icons/user_icon_theme.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/glib/glib_ptr.h"

namespace mirovane {

namespace {

constexpr const char* kGtkDefault = "Adwaita";
constexpr auto kScreenLimit = std::chrono::seconds(1);

// The screen's theme name as GTK's thread last saw it. Made once and never freed: GTK's
// settings, which tell it of changes, live as long as the process.
struct ScreenTheme {
    std::mutex mutex;
    std::condition_variable known;
    bool asked = false;
    std::optional<std::string> name;

    void set(GtkSettings* settings) {
        gchar* value = nullptr;
        g_object_get(settings, "gtk-icon-theme-name", &value, nullptr);
        std::lock_guard lock(mutex);
        name = value && *value ? value : kGtkDefault;
        g_free(value);
        known.notify_all();
    }
};

ScreenTheme& screen_theme() {
    static auto* theme = new ScreenTheme;
    return *theme;
}

void on_theme_changed(GtkSettings* settings, GParamSpec*, gpointer) { screen_theme().set(settings); }

// On GTK's thread.
gboolean follow_screen_theme(gpointer) {
    if (GtkSettings* settings = gtk_settings_get_default()) {
        screen_theme().set(settings);
        g_signal_connect(settings, "notify::gtk-icon-theme-name", G_CALLBACK(on_theme_changed), nullptr);
    }
    return G_SOURCE_REMOVE;
}

// Nothing without a display, or while GTK's loop has not got to it.
std::optional<std::string> screen_theme_name() {
    if (!gdk_display_get_default()) return std::nullopt;
    ScreenTheme& theme = screen_theme();
    std::unique_lock lock(theme.mutex);
    if (!theme.asked) {
        theme.asked = true;
        // GTK's own loop runs the default main context.
        g_main_context_invoke(nullptr, follow_screen_theme, nullptr);
    }
    theme.known.wait_for(lock, kScreenLimit, [&] { return theme.name.has_value(); });
    return theme.name;
}

std::optional<std::string> settings_value(GSettings* interface) {
    if (!interface) return std::nullopt;
    gchar* value = g_settings_get_string(interface, "icon-theme");
    std::optional<std::string> name;
    if (value && *value) name = value;
    g_free(value);
    return name;
}

// GTK reads its settings files from the data prefix, the system's configuration folders
// and the user's, the user's winning.
std::optional<std::string> settings_file_value() {
    std::vector<std::string> files{std::string(g_get_user_config_dir()) + "/gtk-3.0/settings.ini",
                                   "/etc/gtk-3.0/settings.ini"};
    for (const gchar* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir)
        files.push_back(std::string(*dir) + "/gtk-3.0/settings.ini");
    files.emplace_back("/usr/share/gtk-3.0/settings.ini");
    for (const auto& file : files) {
        GKeyFile* keys = g_key_file_new();
        std::optional<std::string> name;
        if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
            gchar* value = g_key_file_get_string(keys, "Settings", "gtk-icon-theme-name", nullptr);
            if (value && *value) name = value;
            g_free(value);
        }
        g_key_file_free(keys);
        if (name) return name;
    }
    return std::nullopt;
}

}  // namespace

GSettings* gnome_interface_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return nullptr;
    const bool has_key = g_settings_schema_has_key(schema, "icon-theme");
    GSettings* settings = has_key ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
    g_settings_schema_unref(schema);
    return settings;
}

std::string user_icon_theme(GSettings* interface) {
    if (auto name = screen_theme_name()) return *name;
    if (interface) return settings_value(interface).value_or(kGtkDefault);
    return settings_file_value().value_or(kGtkDefault);
}

}  // namespace mirovane
