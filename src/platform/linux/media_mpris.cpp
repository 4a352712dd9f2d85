// Now-playing state from MPRIS players on the session bus. Connecting and every call have
// a time limit, and the players are asked all at once: a bus or a player that hangs costs
// one limit per read, never the watcher for good. The connection is our own (not the
// process's shared session-bus connection): its closing never ends the process, and a bus
// that comes back is found again on the next read.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bus_connect.h"
#include "platform/linux/glib_ptr.h"
#include "platform/media_players.h"

namespace mirovane {

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(2);
constexpr int kCallLimitMs = 1000;
// Names beyond these are not asked: each is a call, and any process may own such a name.
constexpr std::size_t kMostPlayers = 32;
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

// D-Bus calls made together from one thread, answered on a main context of their own:
// `wait` returns once every call has its answer or its error, each within the call limit.
class CallBatch {
public:
    explicit CallBatch(GDBusConnection* connection) : connection_(connection) {
        g_main_context_push_thread_default(context_);
    }
    ~CallBatch() {
        wait();  // no answer may arrive after its slot is gone
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    CallBatch(const CallBatch&) = delete;
    CallBatch& operator=(const CallBatch&) = delete;

    // Starts a call; its answer is reply(index) once `wait` has returned. Takes `args`.
    std::size_t add(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                    const GVariantType* reply) {
        slots_.push_back(std::make_unique<Slot>(Slot{this}));
        ++pending_;
        g_dbus_connection_call(connection_, dest, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               kCallLimitMs, nullptr, &CallBatch::answered, slots_.back().get());
        return slots_.size() - 1;
    }

    void wait() {
        while (pending_ > 0) g_main_context_iteration(context_, TRUE);
    }

    GVariant* reply(std::size_t index) const { return slots_[index]->reply.get(); }
    std::string error(std::size_t index) const { return message_of(slots_[index]->error); }

private:
    struct Slot {
        CallBatch* batch;
        Variant reply;
        GErrorPtr error;
    };

    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* slot = static_cast<Slot*>(data);
        GError* raw = nullptr;
        slot->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        slot->error.reset(raw);
        --slot->batch->pending_;
    }

    GDBusConnection* connection_;
    GMainContext* context_ = g_main_context_new();
    std::vector<std::unique_ptr<Slot>> slots_;
    int pending_ = 0;
};

std::vector<std::string> player_names(GVariant* list_names_reply) {
    std::vector<std::string> names;
    GVariantIter* iter = nullptr;
    g_variant_get(list_names_reply, "(as)", &iter);
    const char* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) {
        if (std::string_view(name).starts_with(kPrefix) && std::string_view(name).size() > kPrefix.size())
            names.emplace_back(name);
    }
    g_variant_iter_free(iter);
    std::sort(names.begin(), names.end());
    if (names.size() > kMostPlayers) names.resize(kMostPlayers);
    return names;
}

// The player's state from its Player properties; nothing when it did not answer.
std::optional<Player> read_player(const std::string& bus_name, GVariant* reply) {
    if (!reply) return std::nullopt;
    Variant props{g_variant_get_child_value(reply, 0)};
    Player player{bus_name, {}};
    Variant metadata{g_variant_lookup_value(props.get(), "Metadata", G_VARIANT_TYPE_VARDICT)};
    read_metadata(metadata.get(), player.info);
    if (Variant status{g_variant_lookup_value(props.get(), "PlaybackStatus", G_VARIANT_TYPE_STRING)})
        player.info.status = status_of(g_variant_get_string(status.get(), nullptr));
    return player;
}

// The DesktopEntry property's text; nothing when missing, empty or not answered.
std::optional<std::string> desktop_entry(GVariant* reply) {
    if (!reply) return std::nullopt;
    Variant boxed{g_variant_get_child_value(reply, 0)};
    Variant value{g_variant_get_variant(boxed.get())};
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    std::string entry = g_variant_get_string(value.get(), nullptr);
    if (entry.empty()) return std::nullopt;
    return entry;
}

class MprisPlayers : public MediaPlayers {
public:
    explicit MprisPlayers(std::optional<std::string> address) : connector_(private_bus(std::move(address))) {}

    Result<std::optional<MediaSessionInfo>> current() override {
        std::lock_guard lock(mutex_);
        if (auto ready = ensure_connection(); !ready) return err(ready.error());
        GDBusConnection* c = connection_.get();
        std::vector<std::string> names;
        {
            CallBatch list(c);
            const auto at = list.add("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "ListNames", nullptr, G_VARIANT_TYPE("(as)"));
            list.wait();
            if (!list.reply(at)) return err(list.error(at));
            names = player_names(list.reply(at));
        }
        // Every player at once, its state and its desktop entry together.
        CallBatch batch(c);
        for (const auto& name : names) {
            batch.add(name.c_str(), kObject, "org.freedesktop.DBus.Properties", "GetAll",
                      g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), G_VARIANT_TYPE("(a{sv})"));
            batch.add(name.c_str(), kObject, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.mpris.MediaPlayer2", "DesktopEntry"), G_VARIANT_TYPE("(v)"));
        }
        batch.wait();
        std::vector<Player> players;
        std::vector<std::size_t> entries;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (auto player = read_player(names[i], batch.reply(2 * i))) {
                players.push_back(std::move(*player));
                entries.push_back(2 * i + 1);
            }
        }
        // MPRIS has no current player: the first playing one, else the first paused one,
        // else the first, by bus name.
        auto pick = [&](auto pred) { return std::find_if(players.begin(), players.end(), pred); };
        auto chosen = pick([](const Player& p) { return p.info.status == PlaybackStatus::Playing; });
        if (chosen == players.end()) chosen = pick([](const Player& p) { return p.info.status == PlaybackStatus::Paused; });
        if (chosen == players.end()) chosen = players.begin();
        if (chosen == players.end()) return std::optional<MediaSessionInfo>{};
        const std::size_t entry = entries[static_cast<std::size_t>(chosen - players.begin())];
        chosen->info.source_app_id = desktop_entry(batch.reply(entry)).value_or(app_id_from_bus_name(chosen->bus_name));
        return std::optional<MediaSessionInfo>(std::move(chosen->info));
    }

private:
    Result<void> ensure_connection() {
        if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return {};
        connection_.reset();
        auto made = connector_.connect(kConnectLimit);
        if (!made.connection) return err(made.error);
        connection_ = std::move(made.connection);
        return {};
    }

    std::mutex mutex_;
    BusConnector connector_;
    Connection connection_;
};

}  // namespace

std::unique_ptr<MediaPlayers> make_mpris_players(std::optional<std::string> bus_address) {
    return std::make_unique<MprisPlayers>(std::move(bus_address));
}

}  // namespace mirovane
