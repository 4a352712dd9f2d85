#include "platform/linux/gtk/gtk_popover_window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/glib/glib_ptr.h"
#include "core/pixels.h"

namespace mirovane {
namespace {

Monitor to_monitor(GdkMonitor* monitor) {
    const int s = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle bounds, work;
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    auto physical = [s](const GdkRectangle& r) {
        return PhysRect{r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s),
                        static_cast<std::uint32_t>(r.height * s)};
    };
    return Monitor{physical(bounds), physical(work)};
}

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// Navigation stays on the embedded page; no page may open a window.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!is_local_page_uri(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

GtkPopoverWindow::GtkPopoverWindow(const AppConfig& config, WebKitWebContext* context, PageBridge& bridge,
                                   PostToLoop post, EventSink events)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      events_(std::move(events)),
      width_(config.window.width),
      height_(config.window.height),
      resizable_(config.window.resizable),
      skip_taskbar_(config.window.skip_taskbar),
      always_on_top_(config.window.always_on_top),
      decorated_(config.window.decorations) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content.get(), nullptr));
    apply_settings(config);
    bridge_ = std::make_unique<WebviewBridge>(view_, bridge, config.window.label, std::move(post));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    // The view's own menu (Back, Forward, Reload) is a browser's, not this page's; its
    // pointer grab would also take the focus, which hides the popover and leaves the menu.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // A page whose process ended would stay blank until the helper restarts.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                         webkit_web_view_reload(view);
                     }),
                     nullptr);

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<GtkPopoverWindow*>(self)->events_(WindowEvent::Kind::CloseRequested);
        return TRUE;
    }), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<GtkPopoverWindow*>(self)->focused_since_shown_ = true;
        static_cast<GtkPopoverWindow*>(self)->events_(WindowEvent::Kind::Focused);
        return FALSE;
    }), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<GtkPopoverWindow*>(self)->focus_out();
        return FALSE;
    }), this);
    g_signal_connect(window_, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
                         // The event places the content; a move places the frame around it.
                         auto* w = static_cast<GtkPopoverWindow*>(self);
                         auto& pending = w->pending_move_;
                         const int s = w->scale();
                         if (pending && pending->x == event->x - w->frame_.left / s &&
                             pending->y == event->y - w->frame_.top / s)
                             pending.reset();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "property-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer self) -> gboolean {
                         if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
                             static_cast<GtkPopoverWindow*>(self)->read_frame_extents();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        auto* w = static_cast<GtkPopoverWindow*>(self);
        w->read_frame_extents();
        if (w->focus_when_mapped_) {
            w->focus_when_mapped_ = false;
            w->present();
        }
        return FALSE;
    }), this);

    // Realized while hidden, so that monitor queries work before the first show.
    gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK);
    gtk_widget_realize(window_);
    const std::string start = std::string(kAssetOrigin) + config.window.url;
    webkit_web_view_load_uri(view_, start.c_str());
    if (config.window.visible) gtk_widget_show(window_);
}

GtkPopoverWindow::~GtkPopoverWindow() {
    if (focus_check_) g_source_remove(focus_check_);
    bridge_.reset();
    gtk_widget_destroy(window_);
}

void GtkPopoverWindow::apply_settings(const AppConfig& config) {
    const WindowSpec& spec = config.window;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_keep_below(window, spec.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    gtk_window_set_accept_focus(window, spec.focusable);
    gtk_window_set_focus_on_map(window, spec.focus);
    if (spec.visible_on_all_workspaces) gtk_window_stick(window);

    if (spec.transparent) {
        // Without a compositor there is no transparency: the page paints its own background.
        GdkScreen* screen = gtk_widget_get_screen(window_);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (rgba && gdk_screen_is_composited(screen)) {
            gtk_widget_set_visual(window_, rgba);
            gtk_widget_set_app_paintable(window_, TRUE);
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view_, &clear);
        }
    }
    if (const auto& icon = config.default_icon) {
        GBytesPtr pixels(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                               static_cast<int>(icon->width),
                                                               static_cast<int>(icon->height),
                                                               static_cast<int>(icon->width * 4)));
        gtk_window_set_icon(window, pixbuf.get());
    }

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, !spec.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A small page of text and switches: drawn on the processor (GL-drawn, its buffers cost
    // the web process over 100 MiB while shown), and with nothing enabled that it does not use.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_media_capabilities(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);

    apply_size();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
}

// The focus can leave and come back in one handover: a window mapped under the pointer while
// the focus follows the pointer holds it through the pointer first, then as the focus window.
// Only a window still without the focus once the pending events are handled has lost it.
// The focus-out of a hide can be handled after the next show (the show came by another
// channel first); a window not focused since it was shown has lost nothing.
void GtkPopoverWindow::focus_out() {
    if (focus_check_ || !focused_since_shown_) return;
    focus_check_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkPopoverWindow*>(data);
            self->focus_check_ = 0;
            if (self->focused_since_shown_ && !gtk_window_is_active(GTK_WINDOW(self->window_)))
                self->events_(WindowEvent::Kind::FocusLost);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

int GtkPopoverWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

void GtkPopoverWindow::present() {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    const guint32 time = gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window)
                                                                      : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

std::optional<bool> GtkPopoverWindow::is_visible() { return gtk_widget_get_visible(window_) == TRUE; }

bool GtkPopoverWindow::show() {
    // A minimised window comes back; a hidden one is not mapped minimised.
    if (!gtk_widget_get_visible(window_)) focused_since_shown_ = false;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    return true;
}

bool GtkPopoverWindow::set_mode(WindowMode mode) {
    mode_ = mode;
    const bool popover = mode == WindowMode::Popover;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_skip_taskbar_hint(window, popover && skip_taskbar_);
    gtk_window_set_skip_pager_hint(window, popover && skip_taskbar_);
    gtk_window_set_keep_above(window, popover && always_on_top_);
    // A title bar to move it by, and to close (minimise) it from. Placed before it is shown,
    // the window needs the size of the frame coming with it.
    const bool decorated = !popover || decorated_;
    gtk_window_set_decorated(window, decorated);
    if (!decorated) frame_ = {};
    request_frame_extents();
    return true;
}

// _NET_FRAME_EXTENTS: left, right, top, bottom. A window manager sets it on a window it
// frames, and on request before the window is first shown.
void GtkPopoverWindow::read_frame_extents() {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk_window));
    const int status = XGetWindowProperty(
        display, GDK_WINDOW_XID(gdk_window),
        gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk_window), "_NET_FRAME_EXTENTS"), 0, 4,
        False, XA_CARDINAL, &type, &format, &count, &left, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk_window));
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* extents = reinterpret_cast<const long*>(data);
        auto valid = [](long v) { return static_cast<int>(std::clamp(v, 0L, 1000L)); };
        frame_ = {valid(extents[0]), valid(extents[1]), valid(extents[2]), valid(extents[3])};
    }
    if (data) XFree(data);
}

void GtkPopoverWindow::request_frame_extents() {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
    GdkScreen* screen = gdk_window_get_screen(gdk_window);
    if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
        return;
    GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = GDK_WINDOW_XID(gdk_window);
    request.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_REQUEST_FRAME_EXTENTS");
    request.xclient.format = 32;
    XSendEvent(display, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
}

bool GtkPopoverWindow::minimize() {
    gtk_window_iconify(GTK_WINDOW(window_));
    return true;
}

bool GtkPopoverWindow::hide() {
    focus_when_mapped_ = false;
    gtk_widget_hide(window_);
    sync_hidden_geometry();
    return true;
}

bool GtkPopoverWindow::focus() {
    if (!gtk_widget_get_visible(window_)) return false;
    // Focus can only go to a mapped window; a window just shown gets it once it is.
    if (gtk_widget_get_mapped(window_))
        present();
    else
        focus_when_mapped_ = true;
    return true;
}

std::optional<PhysPos> GtkPopoverWindow::outer_position() {
    int x = 0, y = 0;
    if (pending_move_)
        x = pending_move_->x, y = pending_move_->y;
    else
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return PhysPos{x * scale(), y * scale()};
}

// The size set last (the window takes it at its next layout) and the frame around it.
std::optional<PhysSize> GtkPopoverWindow::outer_size() {
    return PhysSize{static_cast<std::uint32_t>(width_ * scale() + frame_.left + frame_.right),
                    static_cast<std::uint32_t>(height_ * scale() + frame_.top + frame_.bottom)};
}

PhysSize GtkPopoverWindow::frame_size() {
    return PhysSize{static_cast<std::uint32_t>(frame_.left + frame_.right),
                    static_cast<std::uint32_t>(frame_.top + frame_.bottom)};
}

std::optional<double> GtkPopoverWindow::scale_factor() { return static_cast<double>(scale()); }

Result<std::optional<Monitor>> GtkPopoverWindow::current_monitor() {
    // The monitor sharing the largest area with the window, from the position the window
    // has or will have when shown (a hidden window is not moved until it is mapped).
    auto position = outer_position();
    auto size = outer_size();
    GdkDisplay* display = gtk_widget_get_display(window_);
    std::optional<Monitor> best;
    std::int64_t best_area = 0;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        Monitor m = to_monitor(gdk_display_get_monitor(display, i));
        const std::int64_t area =
            overlap(position->x, position->x + std::int64_t(size->width), m.bounds.x,
                    m.bounds.x + std::int64_t(m.bounds.width)) *
            overlap(position->y, position->y + std::int64_t(size->height), m.bounds.y,
                    m.bounds.y + std::int64_t(m.bounds.height));
        if (area > best_area) best_area = area, best = m;
    }
    return best;
}

Result<std::optional<Monitor>> GtkPopoverWindow::monitor_from_point(double x, double y) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        Monitor m = to_monitor(gdk_display_get_monitor(display, i));
        if (x >= m.bounds.x && y >= m.bounds.y && x < double(m.bounds.x) + m.bounds.width &&
            y < double(m.bounds.y) + m.bounds.height)
            return std::optional<Monitor>(m);
    }
    return std::optional<Monitor>{};
}

Result<std::optional<Monitor>> GtkPopoverWindow::primary_monitor() {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>(to_monitor(monitor));
}

bool GtkPopoverWindow::set_position(PhysPos position) {
    const double s = scale();
    const GdkPoint to{truncate_to<int>(std::floor(position.x / s)), truncate_to<int>(std::floor(position.y / s))};
    gtk_window_move(GTK_WINDOW(window_), to.x, to.y);
    pending_move_ = to;
    sync_hidden_geometry();
    return true;
}

bool GtkPopoverWindow::set_size(PhysSize size) {
    const double s = scale();
    const double content_width = double(size.width) - frame_.left - frame_.right;
    const double content_height = double(size.height) - frame_.top - frame_.bottom;
    width_ = std::max(1, truncate_to<int>(std::ceil(content_width / s)));
    height_ = std::max(1, truncate_to<int>(std::ceil(content_height / s)));
    apply_size();
    return true;
}

// The web view asks for the height of its page's content, so a window sized by its content
// would never shrink. GTK sizes it instead, and equal minimum and maximum hints keep the
// user from resizing a window that is not resizable.
void GtkPopoverWindow::apply_size() {
    GtkWindow* window = GTK_WINDOW(window_);
    if (!resizable_) {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = width_;
        hints.min_height = hints.max_height = height_;
        gtk_window_set_geometry_hints(window, nullptr, &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_set_default_size(window, width_, height_);
    gtk_window_resize(window, width_, height_);
    sync_hidden_geometry();
}

// GTK moves and sizes a hidden window only after it maps it again, so that it would show
// for a moment where and as large as it was last: the hidden X window takes its place and
// size at once.
void GtkPopoverWindow::sync_hidden_geometry() {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window || gtk_widget_get_mapped(window_)) return;
    int x = 0, y = 0;
    if (pending_move_)
        x = pending_move_->x, y = pending_move_->y;
    else
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gdk_window_move_resize(gdk_window, x, y, width_, height_);
}

}  // namespace mirovane
