#pragma once
// The window "main" on GTK 3: a toplevel holding one web view that shows the embedded
// page, made from the configuration's window settings. It is never destroyed by the user:
// a close request and the loss of focus are reported as window events, and the handler
// decides. Geometry is in physical pixels (GTK's application pixels times the scale); the
// outer geometry includes the frame a window manager puts around a decorated window.
// Event-loop thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>

#include "config/app_config.h"
#include "desktop/desktop.h"
#include "platform/linux/gtk/webview_bridge.h"

namespace mirovane {

class GtkPopoverWindow final : public PopoverWindow {
public:
    using EventSink = std::function<void(WindowEvent::Kind)>;

    GtkPopoverWindow(const AppConfig& config, WebKitWebContext* context, PageBridge& bridge, PostToLoop post,
                     EventSink events);
    ~GtkPopoverWindow() override;
    GtkPopoverWindow(const GtkPopoverWindow&) = delete;
    GtkPopoverWindow& operator=(const GtkPopoverWindow&) = delete;

    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView* web_view() const { return view_; }

    std::optional<bool> is_visible() override;
    bool show() override;
    bool hide() override;
    bool focus() override;
    std::optional<PhysPos> outer_position() override;
    std::optional<PhysSize> outer_size() override;
    PhysSize frame_size() override;
    std::optional<double> scale_factor() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Result<std::optional<Monitor>> monitor_from_point(double x, double y) override;
    Result<std::optional<Monitor>> primary_monitor() override;
    bool set_position(PhysPos position) override;
    bool set_size(PhysSize size) override;
    WindowMode mode() override { return mode_; }
    bool set_mode(WindowMode mode) override;
    bool minimize() override;

private:
    void apply_settings(const AppConfig& config);
    void apply_size();
    void sync_hidden_geometry();
    void present();
    void focus_out();
    int scale() const;
    void read_frame_extents();
    void request_frame_extents();

    GtkWidget* window_;
    WebKitWebView* view_;
    std::unique_ptr<WebviewBridge> bridge_;
    EventSink events_;
    int width_, height_;  // application pixels
    bool resizable_;
    // The popover's own settings; a normal window has neither, and has a title bar.
    bool skip_taskbar_, always_on_top_, decorated_;
    // The window manager's frame around the window (title bar, borders), in physical pixels,
    // as it last said (_NET_FRAME_EXTENTS): what the outer geometry adds to width_ and height_.
    struct Frame {
        int left = 0, right = 0, top = 0, bottom = 0;
    } frame_;
    WindowMode mode_ = WindowMode::Popover;
    bool focus_when_mapped_ = false;
    // The latest move, in application pixels, until the window reports that it got there:
    // until then GTK still gives the old position, and a fit in between would move the
    // window back.
    std::optional<GdkPoint> pending_move_;
    guint focus_check_ = 0;  // idle source judging a focus-out, while one is pending
    bool focused_since_shown_ = false;
};

}  // namespace mirovane
