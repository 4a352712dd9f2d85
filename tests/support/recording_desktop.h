#pragma once
// The headless desktop with what a test of the program entry wants to see: what the builder
// was given, in order, how often it ran and set up, the windows it hid; and a start that
// can be made to fail.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/headless_desktop.h"

namespace mirovane::test {

class RecordingDesktop final : public HeadlessDesktop {
public:
    struct Step {
        enum class Kind { Service, SetupHandler, WindowEventHandler, CommandHandler };
        Kind kind;
        std::optional<DesktopService> service;
        bool operator==(const Step&) const = default;
    };

    std::optional<std::string> fail_start;  // `run` returns this error without building
    std::vector<Step> steps;
    std::vector<std::string> hidden;  // labels passed to hide_window that it hid
    int setup_calls = 0;
    int run_calls = 0;

    void add_service(DesktopService service) override {
        steps.push_back({Step::Kind::Service, service});
        HeadlessDesktop::add_service(service);
    }
    void on_setup(SetupHandler handler) override {
        steps.push_back({Step::Kind::SetupHandler, std::nullopt});
        HeadlessDesktop::on_setup([this, handler = std::move(handler)](DesktopApp& app) {
            ++setup_calls;
            return handler(app);
        });
    }
    void on_window_event(WindowEventHandler handler) override {
        steps.push_back({Step::Kind::WindowEventHandler, std::nullopt});
        HeadlessDesktop::on_window_event(std::move(handler));
    }
    void on_command(CommandHandler handler) override {
        steps.push_back({Step::Kind::CommandHandler, std::nullopt});
        HeadlessDesktop::on_command(std::move(handler));
    }
    Result<int> run(AppConfig config) override {
        ++run_calls;
        if (fail_start) return err(*fail_start);
        return HeadlessDesktop::run(std::move(config));
    }
    Result<void> hide_window(std::string_view label) override {
        auto hid = HeadlessDesktop::hide_window(label);
        if (hid) hidden.emplace_back(label);
        return hid;
    }
};

}  // namespace mirovane::test
