// App icons through the GTK icon theme. A GtkIconTheme may only be used from one thread,
// and the helper may run without GTK's own loop (the console shell): this backend keeps a
// theme object of its own on a thread of its own and hands every request to it.
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/thread.h"
#include "platform/app_icons.h"
#include "platform/linux/glib_ptr.h"

namespace mirovane {

namespace {

constexpr auto kDrawLimit = std::chrono::seconds(10);


// Premultiplied B, G, R, A from the pixbuf's straight RGBA; a pixbuf without alpha gives
// alpha 0 everywhere, the mark of a bitmap without alpha.
IconBitmap to_bitmap(GdkPixbuf* pixbuf) {
    IconBitmap out;
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (w < 1 || h < 1 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < (alpha ? 4 : 3)) return out;
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.width = w;
    out.height = h;
    out.bgra.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const guint8* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
            std::uint8_t* q = &out.bgra[(static_cast<std::size_t>(y) * w + x) * 4];
            const unsigned a = alpha ? p[3] : 0;
            auto pre = [&](unsigned c) { return static_cast<std::uint8_t>(alpha ? (c * a + 127) / 255 : c); };
            q[0] = pre(p[2]);
            q[1] = pre(p[1]);
            q[2] = pre(p[0]);
            q[3] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
}

class GtkAppIcons : public AppIcons {
public:
    GtkAppIcons() = default;
    ~GtkAppIcons() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    std::optional<IconBitmap> icon(const std::string& app_id, int size) override {
        auto done = std::make_shared<std::promise<std::optional<IconBitmap>>>();
        auto result = done->get_future();
        {
            std::lock_guard lock(mutex_);
            // The drawing thread and its icon theme start with the first icon a phone asks for.
            if (!thread_.joinable()) thread_ = start_thread([this] { run(); });
            jobs_.push_back([done, app_id, size](GtkIconTheme* theme) { done->set_value(draw(theme, app_id, size)); });
        }
        wake_.notify_one();
        if (result.wait_for(kDrawLimit) != std::future_status::ready) return std::nullopt;
        return result.get();
    }

private:
    static std::optional<IconBitmap> draw(GtkIconTheme* theme, const std::string& app_id, int size) {
        GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new(app_id.c_str()));
        if (!app) return std::nullopt;
        GIcon* icon = g_app_info_get_icon(G_APP_INFO(app.get()));  // owned by the app info
        if (!icon) return std::nullopt;
        GObjectPtr<GtkIconInfo> info(
            gtk_icon_theme_lookup_by_gicon(theme, icon, size, GTK_ICON_LOOKUP_FORCE_SIZE));
        if (!info) return std::nullopt;
        GObjectPtr<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(info.get(), nullptr));
        if (!pixbuf) return std::nullopt;
        IconBitmap bitmap = to_bitmap(pixbuf.get());
        if (bitmap.width < 1) return std::nullopt;
        return bitmap;
    }

    void run() {
        // Anything GLib attaches to "this thread's context" while drawing stays here.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GObjectPtr<GtkIconTheme> theme(gtk_icon_theme_new());
        for (;;) {
            std::function<void(GtkIconTheme*)> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job(theme.get());
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        theme.reset();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(GtkIconTheme*)>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AppIcons> make_gtk_app_icons() { return std::make_unique<GtkAppIcons>(); }

}  // namespace mirovane
