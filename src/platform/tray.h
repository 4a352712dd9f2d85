#pragma once
// The tray icon as the desktop shows it: an image, a tooltip, a menu of plain items, and
// the clicks and pointer movements on the icon. Built once on the event-loop thread; both
// handlers are called there.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/png_image.h"
#include "core/result.h"

namespace mirovane {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TraySpec {
    std::string id;
    std::string title;
    std::string tooltip;
    RgbaImage icon;
    std::vector<TrayMenuItem> menu;  // in display order, all enabled, no accelerators
};

enum class TrayButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    TrayButton button = TrayButton::Left;  // Click only
    ButtonState state = ButtonState::Up;     // Click only
    // The icon's rectangle in physical screen pixels (x, y, width, height); nothing when
    // the desktop gives no position.
    std::optional<std::array<double, 4>> rect;
};

// Whether a tray host shows the icon now. Without one the icon is still offered and shows
// up once a host appears.
enum class TrayHost { Shown, Missing };

class Tray {
public:
    using MenuHandler = std::function<void(std::string_view id)>;
    using EventHandler = std::function<void(const TrayEvent&)>;
    using HostHandler = std::function<void(TrayHost)>;

    virtual ~Tray() = default;
    // Told, on the event-loop thread, each time after `build` that a tray host starts or
    // stops showing the icon. Set it before `build`; a tray whose host never changes never
    // calls it.
    virtual void on_host_change(HostHandler handler) { (void)handler; }
    // Puts the icon on the desktop; the host as far as known at once (a host that has not
    // answered yet counts as showing it, and `on_host_change` corrects that). An error when
    // the icon cannot be offered at all.
    virtual Result<TrayHost> build(const TraySpec& spec, MenuHandler on_menu, EventHandler on_event) = 0;
    // Takes the icon off the desktop; later calls do nothing. The exit path calls it.
    virtual void withdraw() = 0;
};

}  // namespace mirovane
