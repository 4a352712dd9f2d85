// Desktop entries through GIO: the apps the desktop's menus show, started the way the
// desktop starts them. Started apps get /dev/null for their standard streams, so nothing
// they print or read mixes with the helper's own (the console shell speaks over them).
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <memory>

#include "platform/desktop_apps.h"
#include "platform/linux/glib_ptr.h"

namespace mirovane {

namespace {


class NullFd {
public:
    NullFd() : fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)) {}
    ~NullFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    NullFd(const NullFd&) = delete;
    NullFd& operator=(const NullFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool launch(GDesktopAppInfo* app, const char* uri) {
    NullFd null;
    GList uris{const_cast<char*>(uri), nullptr, nullptr};
    GError* raw = nullptr;
    const bool ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
        app, uri ? &uris : nullptr, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, null.get(),
        null.get(), null.get(), &raw);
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
        return app && launch(app.get(), nullptr);
    }

    bool open_https(const std::string& url) override {
        GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme("https"));
        if (!handler || !G_IS_DESKTOP_APP_INFO(handler.get())) return false;
        return launch(G_DESKTOP_APP_INFO(handler.get()), url.c_str());
    }
};

}  // namespace

std::unique_ptr<DesktopApps> make_gio_desktop_apps() { return std::make_unique<GioDesktopApps>(); }

}  // namespace mirovane
