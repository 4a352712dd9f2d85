// Now-playing state from MPRIS players on the session bus. Connecting and every call have
// a time limit, and the players are asked all at once: a bus or a player that hangs costs
// one limit per read, never the watcher for good. Any process may claim a player's name:
// every name is asked, however many there are, within one time limit for them all, and a
// player that answers badly is left out. The connection is our own (not the process's
// shared session-bus connection): its closing never ends the process, and a bus that comes
// back is found again on the next read.
#include "platform/linux/media_mpris.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/player_choice.h"
#include "platform/linux/glib/bus_connect.h"
#include "platform/linux/glib/glib_ptr.h"
#include "platform/media_players.h"

namespace mirovane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectLimit = std::chrono::seconds(2);
constexpr int kCallLimitMs = 1000;
// What the players get together, however many names claim to be players.
constexpr auto kPlayersLimit = std::chrono::milliseconds(2000);
// Calls out at once. Past this many names the rest are asked as answers come, in an order
// of chance, so that no choice of names puts a player out of reach.
constexpr std::size_t kMostInFlight = 1024;
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kObject = "/org/mpris/MediaPlayer2";

using Connection = GObjectPtr<GDBusConnection>;
using Variant = GVariantPtr;

std::string message_of(const GError* e) { return e && e->message ? e->message : "unknown error"; }

PlaybackStatus status_of(std::string_view text) {
    if (text == "Playing") return PlaybackStatus::Playing;
    if (text == "Paused") return PlaybackStatus::Paused;
    if (text == "Stopped") return PlaybackStatus::Stopped;
    return PlaybackStatus::Other;
}

// One text from a Metadata entry: a missing entry reads as empty, one of another type not
// at all. Artists are a list in MPRIS and one text for phones.
std::optional<std::string> metadata_text(GVariant* metadata, const char* key) {
    Variant value{g_variant_lookup_value(metadata, key, nullptr)};
    if (!value) return std::string();
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return g_variant_get_string(value.get(), nullptr);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING_ARRAY)) return std::nullopt;
    std::string joined;
    GVariantIter iter;
    g_variant_iter_init(&iter, value.get());
    const char* one = nullptr;
    while (g_variant_iter_next(&iter, "&s", &one)) {
        if (!joined.empty()) joined += ", ";
        joined += one;
    }
    return joined;
}

// What a player's Player properties say; a field it says badly stays absent.
MediaSessionInfo read_state(GVariant* reply) {
    MediaSessionInfo info;
    Variant props{g_variant_get_child_value(reply, 0)};
    if (Variant status{g_variant_lookup_value(props.get(), "PlaybackStatus", G_VARIANT_TYPE_STRING)})
        info.status = status_of(g_variant_get_string(status.get(), nullptr));
    Variant metadata{g_variant_lookup_value(props.get(), "Metadata", nullptr)};
    if (!metadata) {
        info.title = info.artist = "";
    } else if (g_variant_is_of_type(metadata.get(), G_VARIANT_TYPE_VARDICT)) {
        // A title is only a title when it is text; the artist, text or a list of texts.
        Variant title{g_variant_lookup_value(metadata.get(), "xesam:title", nullptr)};
        if (!title) {
            info.title = "";
        } else if (g_variant_is_of_type(title.get(), G_VARIANT_TYPE_STRING)) {
            info.title = g_variant_get_string(title.get(), nullptr);
        }
        info.artist = metadata_text(metadata.get(), "xesam:artist");
    }
    return info;
}

// The bus name's own part, without the ".instance..." that players add per process.
std::string app_id_from_bus_name(std::string_view bus_name) {
    std::string_view rest = bus_name.substr(kPrefix.size());
    if (auto at = rest.find(".instance"); at != std::string_view::npos) rest = rest.substr(0, at);
    return std::string(rest);
}

// D-Bus calls made together from one thread, answered on a main context of their own: each
// answer (its reply, or null and the error) is handed over as it comes, while waiting.
class CallBatch {
public:
    using Answer = std::function<void(GVariant* reply, const GError* error)>;

    explicit CallBatch(GDBusConnection* connection) : connection_(connection) {
        g_main_context_push_thread_default(context_);
    }
    ~CallBatch() {
        cancel();
        wait_until(Clock::time_point::max(), 0);  // no answer may arrive after its slot is gone
        g_object_unref(cancel_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    CallBatch(const CallBatch&) = delete;
    CallBatch& operator=(const CallBatch&) = delete;

    // Starts a call within the call limit. Takes `args`.
    void add(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
             const GVariantType* reply, Answer answer) {
        ++pending_;
        g_dbus_connection_call(connection_, dest, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               kCallLimitMs, cancel_, &CallBatch::answered, new Slot{this, std::move(answer)});
    }

    std::size_t pending() const { return pending_; }

    // Hands over answers until at most `down_to` calls are out: false when `until` came first.
    bool wait_until(Clock::time_point until, std::size_t down_to) {
        while (pending_ > down_to) {
            const auto now = Clock::now();
            if (now >= until) return false;
            GSource* timer = nullptr;
            if (until != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
                timer = g_timeout_source_new(static_cast<guint>(std::min<long long>(left, G_MAXUINT)));
                g_source_set_callback(timer, [](gpointer) { return gboolean(G_SOURCE_REMOVE); }, nullptr, nullptr);
                g_source_attach(timer, context_);
            }
            g_main_context_iteration(context_, TRUE);
            if (timer) {
                g_source_destroy(timer);
                g_source_unref(timer);
            }
        }
        return true;
    }

    // Calls still out end at once, without an answer.
    void cancel() { g_cancellable_cancel(cancel_); }

private:
    struct Slot {
        CallBatch* batch;
        Answer answer;
    };

    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
        GError* raw = nullptr;
        Variant reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw)};
        GErrorPtr error{raw};
        slot->answer(reply.get(), error.get());
        --slot->batch->pending_;
    }

    GDBusConnection* connection_;
    GMainContext* context_ = g_main_context_new();
    GCancellable* cancel_ = g_cancellable_new();
    std::size_t pending_ = 0;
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
    return names;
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
            std::optional<std::string> failed;
            CallBatch list(c);
            list.add("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
                     G_VARIANT_TYPE("(as)"), [&](GVariant* reply, const GError* error) {
                         if (reply) {
                             names = player_names(reply);
                         } else {
                             failed = message_of(error);
                         }
                     });
            list.wait_until(Clock::time_point::max(), 0);
            if (failed) return err(*failed);
        }
        std::vector<PlayerAnswer> answers = ask_players(c, names);
        const auto chosen = choose_player(answers);
        if (!chosen) return std::optional<MediaSessionInfo>{};
        PlayerAnswer& player = answers[*chosen];
        {
            std::optional<std::string> desktop;
            CallBatch entry(c);
            entry.add(player.name.c_str(), kObject, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.mpris.MediaPlayer2", "DesktopEntry"), G_VARIANT_TYPE("(v)"),
                      [&](GVariant* reply, const GError*) { desktop = desktop_entry(reply); });
            entry.wait_until(Clock::time_point::max(), 0);
            player.info.source_app_id = desktop.value_or(app_id_from_bus_name(player.name));
        }
        return std::optional<MediaSessionInfo>(std::move(player.info));
    }

private:
    // Every player's state, asked together: the players that answered within the limit.
    std::vector<PlayerAnswer> ask_players(GDBusConnection* c, const std::vector<std::string>& names) {
        std::vector<std::optional<MediaSessionInfo>> states(names.size());
        std::vector<std::size_t> order(names.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        if (order.size() > kMostInFlight) std::shuffle(order.begin(), order.end(), random_);
        const auto deadline = Clock::now() + kPlayersLimit;
        {
            CallBatch batch(c);
            for (std::size_t next = 0;;) {
                while (next < order.size() && batch.pending() < kMostInFlight) {
                    const std::size_t i = order[next++];
                    batch.add(names[i].c_str(), kObject, "org.freedesktop.DBus.Properties", "GetAll",
                              g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), G_VARIANT_TYPE("(a{sv})"),
                              [&states, i](GVariant* reply, const GError*) {
                                  if (reply) states[i] = read_state(reply);
                              });
                }
                const bool all_out = next == order.size();
                if (!batch.wait_until(deadline, all_out ? 0 : kMostInFlight - 1) || all_out) break;
            }
            // Names not asked by now, and calls still out, are left without an answer.
        }
        std::vector<PlayerAnswer> answers;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (states[i]) answers.push_back({names[i], std::move(*states[i])});
        return answers;
    }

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
    std::minstd_rand random_{std::random_device{}()};
};

}  // namespace

std::unique_ptr<MediaPlayers> make_mpris_players(std::optional<std::string> bus_address) {
    return std::make_unique<MprisPlayers>(std::move(bus_address));
}

}  // namespace mirovane
