// Desktop entries through GIO: the apps the desktop's menus show, started the way the
// desktop starts them. Started apps get /dev/null for their standard streams, so nothing
// they print or read mixes with the helper's own (the console shell speaks over them).
// GIO connects to the process's shared session bus before it starts anything (to announce
// the start), without a time limit: the connection is made here first, within one, and a
// bus that does not answer fails the start instead of holding it for good.
#include "platform/linux/apps_gio.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "core/open_files.h"
#include "platform/desktop_apps.h"
#include "platform/linux/glib/bus_connect.h"
#include "platform/linux/glib/glib_ptr.h"
#include "platform/linux/page_env.h"
#include "core/unique_fd.h"

namespace mirovane {

namespace {

constexpr auto kBusLimit = std::chrono::seconds(2);

// The shared session bus, connected within the limit. A bus that is simply absent fails
// at once, for GIO too, which then starts the app without it.
class SharedSessionBus {
public:
    // False when the bus hangs; the connection, if any, is held in `held`.
    bool ready(GObjectPtr<GDBusConnection>& held) {
        auto outcome = connector_.connect(kBusLimit);
        held = std::move(outcome.connection);
        return !outcome.hung;
    }

private:
    BusConnector connector_{
        [](GCancellable* cancel, GError** error) { return g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, error); }};
};

bool launch(SharedSessionBus& bus, GDesktopAppInfo* app, const char* uri) {
    // Held across the start, so GIO finds the connection made.
    GObjectPtr<GDBusConnection> held;
    if (!bus.ready(held)) return false;
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    GList uris{const_cast<char*>(uri), nullptr, nullptr};
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    keep_page_environment_out(context.get());
    GError* raw = nullptr;
    const bool ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
        app, uri ? &uris : nullptr, context.get(), G_SPAWN_SEARCH_PATH,
        [](gpointer) { restore_inherited_open_files_limit(); }, nullptr, nullptr, nullptr,
        null.get(), null.get(), null.get(), &raw);
    GErrorPtr error(raw);
    return ok;
}

class GioDesktopApps : public DesktopApps {
public:
    std::vector<StartApp> list() override {
        std::vector<StartApp> apps;
        GList* all = g_app_info_get_all();
        for (GList* l = all; l; l = l->next) {
            auto* info = static_cast<GAppInfo*>(l->data);
            // Hidden, NoDisplay, another desktop's OnlyShowIn, a missing TryExec: not shown.
            if (!g_app_info_should_show(info)) continue;
            const char* name = g_app_info_get_name(info);
            const char* id = g_app_info_get_id(info);
            if (name && id) apps.push_back({name, id});
        }
        g_list_free_full(all, g_object_unref);
        return apps;
    }

    bool launch_app(const std::string& app_id) override {
        GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new(app_id.c_str()));
        return app && launch(bus_, app.get(), nullptr);
    }

    bool open_https(const std::string& url) override {
        GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme("https"));
        if (!handler || !G_IS_DESKTOP_APP_INFO(handler.get())) return false;
        return launch(bus_, G_DESKTOP_APP_INFO(handler.get()), url.c_str());
    }

private:
    SharedSessionBus bus_;
};

}  // namespace

std::unique_ptr<DesktopApps> make_gio_desktop_apps() { return std::make_unique<GioDesktopApps>(); }

}  // namespace mirovane
