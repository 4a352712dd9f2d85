#pragma once
// In-process tray: keeps what it was built with, answers the host the test chose (or fails
// to build), counts withdrawals, and lets the test click the icon and choose menu items.
#include <optional>
#include <string>

#include "platform/tray.h"

namespace mirovane {

class FakeTray : public Tray {
public:
    // Test controls.
    TrayHost host = TrayHost::Shown;
    std::optional<std::string> fail;  // build answers this error
    std::optional<TraySpec> spec;     // what it was built with
    int withdrawn = 0;

    Result<TrayHost> build(const TraySpec& built, MenuHandler on_menu, EventHandler on_event) override {
        if (fail) return err(*fail);
        spec = built;
        on_menu_ = std::move(on_menu);
        on_event_ = std::move(on_event);
        return host;
    }
    void withdraw() override { ++withdrawn; }
    void on_host_change(HostHandler handler) override { on_host_ = std::move(handler); }

    // As the desktop would deliver them (event-loop thread).
    void choose(std::string_view id) const {
        if (on_menu_) on_menu_(id);
    }
    void send(const TrayEvent& event) const {
        if (on_event_) on_event_(event);
    }
    void host_changes(TrayHost now) const {
        if (on_host_) on_host_(now);
    }

private:
    MenuHandler on_menu_;
    EventHandler on_event_;
    HostHandler on_host_;
};

}  // namespace mirovane
