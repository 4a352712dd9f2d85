#include "tray/tray_events.h"

#include "tray/tray_spec.h"

namespace mirovane {
namespace {

void show_near_tray(const TrayActions& actions) {
    if (actions.popover) actions.popover->show_near_tray();
}

// The click that took the focus from the popover is the click that closes it.
bool just_hidden_by_this_click(const TrayActions& actions) {
    if (!actions.focus_loss) return false;
    std::lock_guard lock(actions.focus_loss->mutex);
    const auto at = actions.focus_loss->at;
    if (!at) return false;
    const auto since = actions.now() - *at;
    return since >= std::chrono::steady_clock::duration::zero() && since < kClickAfterFocusLoss;
}

void toggle_popover(const TrayActions& actions) {
    auto window = actions.desktop.window("main");
    const auto visible = window ? window->is_visible() : std::nullopt;
    if (visible && *visible) {
        (void)window->hide();
        return;
    }
    if (!just_hidden_by_this_click(actions)) show_near_tray(actions);
}

}  // namespace

void on_menu_event(const TrayActions& actions, std::string_view id) {
    if (id == kPairMenuId) show_near_tray(actions);
    if (id == kQuitMenuId) actions.desktop.exit(0);
}

void on_tray_icon_event(const TrayActions& actions, const TrayEvent& event) {
    using Kind = TrayEvent::Kind;
    // An event without a position forgets the old one: the popover then opens in the corner
    // rather than beside where the icon once was.
    if ((event.kind == Kind::Click || event.kind == Kind::Enter || event.kind == Kind::Move) && actions.rect) {
        std::lock_guard lock(actions.rect->mutex);
        actions.rect->rect = event.rect;
    }
    if (event.kind != Kind::Click || event.button != TrayButton::Left || event.state != ButtonState::Up) return;
    toggle_popover(actions);
    if (actions.check_updates) actions.check_updates();
}

}  // namespace mirovane
