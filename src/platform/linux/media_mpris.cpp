// Now-playing state from MPRIS players on the session bus. Every call has a short time
// limit, so one hung player delays a read instead of freezing the watcher. The connection
// is our own (not the process's shared session-bus connection): its closing never ends
// the process, and a bus that comes back is found again on the next read.
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media_players.h"
#include "platform/linux/glib_ptr.h"

namespace mirovane {

namespace {

constexpr int kCallLimitMs = 1000;
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kObject = "/org/mpris/MediaPlayer2";

using Connection = GObjectPtr<GDBusConnection>;
using Variant = GVariantPtr;

std::string message_of(const GErrorPtr& e) { return e && e->message ? e->message : "unknown error"; }

struct Player {
    std::string bus_name;
    MediaSessionInfo info;
};

PlaybackStatus status_of(std::string_view text) {
    if (text == "Playing") return PlaybackStatus::Playing;
    if (text == "Paused") return PlaybackStatus::Paused;
    if (text == "Stopped") return PlaybackStatus::Stopped;
    return PlaybackStatus::Other;
}

// Title and artists from the player's Metadata; a missing entry reads as empty. Artists
// are a list in MPRIS and one text for phones.
void read_metadata(GVariant* metadata, MediaSessionInfo& info) {
    info.title = "";
    info.artist = "";
    if (!metadata || !g_variant_is_of_type(metadata, G_VARIANT_TYPE_VARDICT)) return;
    if (Variant title{g_variant_lookup_value(metadata, "xesam:title", G_VARIANT_TYPE_STRING)})
        info.title = g_variant_get_string(title.get(), nullptr);
    Variant artists{g_variant_lookup_value(metadata, "xesam:artist", nullptr)};
    if (!artists) return;
    if (g_variant_is_of_type(artists.get(), G_VARIANT_TYPE_STRING)) {
        info.artist = g_variant_get_string(artists.get(), nullptr);
    } else if (g_variant_is_of_type(artists.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
        std::string joined;
        GVariantIter iter;
        g_variant_iter_init(&iter, artists.get());
        const char* one = nullptr;
        while (g_variant_iter_next(&iter, "&s", &one)) {
            if (!joined.empty()) joined += ", ";
            joined += one;
        }
        info.artist = joined;
    }
}

// The bus name's own part, without the ".instance..." that players add per process.
std::string app_id_from_bus_name(std::string_view bus_name) {
    std::string_view rest = bus_name.substr(kPrefix.size());
    if (auto at = rest.find(".instance"); at != std::string_view::npos) rest = rest.substr(0, at);
    return std::string(rest);
}

class MprisPlayers : public MediaPlayers {
public:
    explicit MprisPlayers(std::optional<std::string> address) : address_(std::move(address)) {}

    Result<std::optional<MediaSessionInfo>> current() override {
        std::lock_guard lock(mutex_);
        if (auto ready = ensure_connection(); !ready) return err(ready.error());
        auto names = player_names();
        if (!names) return err(names.error());
        std::vector<Player> players;
        for (const auto& name : *names) {
            if (auto player = read_player(name)) players.push_back(std::move(*player));
        }
        // MPRIS has no current player: the first playing one, else the first paused one,
        // else the first, by bus name.
        auto pick = [&](auto pred) { return std::find_if(players.begin(), players.end(), pred); };
        auto chosen = pick([](const Player& p) { return p.info.status == PlaybackStatus::Playing; });
        if (chosen == players.end()) chosen = pick([](const Player& p) { return p.info.status == PlaybackStatus::Paused; });
        if (chosen == players.end()) chosen = players.begin();
        if (chosen == players.end()) return std::optional<MediaSessionInfo>{};
        chosen->info.source_app_id = desktop_entry(chosen->bus_name).value_or(app_id_from_bus_name(chosen->bus_name));
        return std::optional<MediaSessionInfo>(std::move(chosen->info));
    }

private:
    Result<void> ensure_connection() {
        if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return {};
        connection_.reset();
        GError* raw = nullptr;
        std::string address;
        if (address_) {
            address = *address_;
        } else {
            gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
            if (!found) return err(message_of(GErrorPtr(raw)));
            address = found;
            g_free(found);
        }
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &raw);
        if (!c) return err(message_of(GErrorPtr(raw)));
        g_dbus_connection_set_exit_on_close(c, FALSE);
        connection_.reset(c);
        return {};
    }

    Variant call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                 const GVariantType* reply, GErrorPtr* error = nullptr) {
        GError* raw = nullptr;
        GVariant* out = g_dbus_connection_call_sync(connection_.get(), dest, path, iface, method, args, reply,
                                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, &raw);
        GErrorPtr e(raw);
        if (error) *error = std::move(e);
        return Variant(out);
    }

    Result<std::vector<std::string>> player_names() {
        GErrorPtr error;
        Variant reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                             nullptr, G_VARIANT_TYPE("(as)"), &error);
        if (!reply) return err(message_of(error));
        std::vector<std::string> names;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(as)", &iter);
        const char* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) {
            if (std::string_view(name).starts_with(kPrefix) && std::string_view(name).size() > kPrefix.size())
                names.emplace_back(name);
        }
        g_variant_iter_free(iter);
        std::sort(names.begin(), names.end());
        return names;
    }

    // A player that does not answer is left out of this read.
    std::optional<Player> read_player(const std::string& bus_name) {
        Variant reply = call(bus_name.c_str(), kObject, "org.freedesktop.DBus.Properties", "GetAll",
                             g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), G_VARIANT_TYPE("(a{sv})"));
        if (!reply) return std::nullopt;
        Variant props{g_variant_get_child_value(reply.get(), 0)};
        Player player{bus_name, {}};
        Variant metadata{g_variant_lookup_value(props.get(), "Metadata", G_VARIANT_TYPE_VARDICT)};
        read_metadata(metadata.get(), player.info);
        if (Variant status{g_variant_lookup_value(props.get(), "PlaybackStatus", G_VARIANT_TYPE_STRING)})
            player.info.status = status_of(g_variant_get_string(status.get(), nullptr));
        return player;
    }

    std::optional<std::string> desktop_entry(const std::string& bus_name) {
        Variant reply = call(bus_name.c_str(), kObject, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.mpris.MediaPlayer2", "DesktopEntry"), G_VARIANT_TYPE("(v)"));
        if (!reply) return std::nullopt;
        Variant boxed{g_variant_get_child_value(reply.get(), 0)};
        Variant value{g_variant_get_variant(boxed.get())};
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
        std::string entry = g_variant_get_string(value.get(), nullptr);
        if (entry.empty()) return std::nullopt;
        return entry;
    }

    std::mutex mutex_;
    std::optional<std::string> address_;
    Connection connection_;
};

}  // namespace

std::unique_ptr<MediaPlayers> make_mpris_players(std::optional<std::string> bus_address) {
    return std::make_unique<MprisPlayers>(std::move(bus_address));
}

}  // namespace mirovane
