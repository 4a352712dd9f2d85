// App icons through the user's GTK icon theme. A GtkIconTheme may only be used from one
// thread, and the helper may run without GTK's own loop (the console shell): each drawing
// thread keeps a theme object of its own, set to the theme the user chose. The drawing
// threads belong to a pool that no single stuck draw can hold up for other apps.
#include "platform/linux/icons/app_icons_gtk.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "imaging/icon_draw_pool.h"
#include "platform/app_icons.h"
#include "platform/linux/glib/glib_ptr.h"
#include "platform/linux/icons/icon_file.h"
#include "platform/linux/icons/user_icon_theme.h"

namespace mirovane {

namespace {

const std::optional<IconBitmap> kNoIcon;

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

// What one drawing thread keeps: its main context, its icon theme and the desktop's
// interface settings, all made and used on that thread only.
class DrawingThread {
public:
    DrawingThread() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        theme_.reset(gtk_icon_theme_new());
        interface_.reset(gnome_interface_settings());
    }
    ~DrawingThread() {
        interface_.reset();
        theme_.reset();
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    DrawingThread(const DrawingThread&) = delete;
    DrawingThread& operator=(const DrawingThread&) = delete;

    Result<std::optional<IconBitmap>> draw(const std::string& app_id, int size, std::chrono::milliseconds budget) {
        follow_user_theme();
        auto bitmap = draw_icon(app_id, size, imaging::DecodeBudget::with_cpu(budget));
        // Whatever GLib attached to this thread's context while drawing runs here.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        return bitmap;
    }

private:
    void follow_user_theme() {
        std::string name = user_icon_theme(interface_.get());
        if (name == theme_name_) return;
        gtk_icon_theme_set_custom_theme(theme_.get(), name.c_str());
        theme_name_ = std::move(name);
    }

    Result<std::optional<IconBitmap>> draw_icon(const std::string& app_id, int size,
                                                const imaging::DecodeBudget& budget) {
        GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new(app_id.c_str()));
        if (!app) return kNoIcon;
        GIcon* icon = g_app_info_get_icon(G_APP_INFO(app.get()));  // owned by the app info
        if (!icon) return kNoIcon;
        IconFile file;
        if (G_IS_FILE_ICON(icon)) {
            gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
            file = load_icon_file(path, size, budget);
            g_free(path);
        } else {
            GObjectPtr<GtkIconInfo> info(
                gtk_icon_theme_lookup_by_gicon(theme_.get(), icon, size, GTK_ICON_LOOKUP_FORCE_SIZE));
            if (!info) return kNoIcon;
            if (const char* path = gtk_icon_info_get_filename(info.get()))
                file = load_icon_file(path, size, budget);
            else
                file.pixbuf.reset(gtk_icon_info_load_icon(info.get(), nullptr));  // GTK's own built-in images
        }
        if (file.out_of_time) return err("the icon was not drawn in time");
        GObjectPtr<GdkPixbuf> pixbuf = std::move(file.pixbuf);
        if (!pixbuf) return kNoIcon;
        IconBitmap bitmap = to_bitmap(pixbuf.get());
        if (bitmap.width < 1) return kNoIcon;
        return std::optional<IconBitmap>(std::move(bitmap));
    }

    GMainContext* context_;
    GObjectPtr<GtkIconTheme> theme_;
    GObjectPtr<GSettings> interface_;
    std::string theme_name_;
};

class GtkAppIcons : public AppIcons {
public:
    Result<std::optional<IconBitmap>> icon(const std::string& app_id, int size) override {
        return pool_.draw(app_id, size);
    }

private:
    // The threads start with the first icon a phone asks for.
    imaging::IconDrawPool pool_{[](const std::function<void(const imaging::IconDrawPool::Draw&)>& serve) {
        DrawingThread thread;
        serve([&](const std::string& app_id, int size, std::chrono::milliseconds budget) {
            return thread.draw(app_id, size, budget);
        });
    }};
};

}  // namespace

std::unique_ptr<AppIcons> make_gtk_app_icons() { return std::make_unique<GtkAppIcons>(); }

}  // namespace mirovane
