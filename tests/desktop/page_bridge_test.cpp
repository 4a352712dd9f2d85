// Page calls through the bridge: own commands pass without a lookup, framework commands
// only by the access list, and each call gets exactly one answer.
#include "desktop/page_bridge.h"

#include <gtest/gtest.h>

#include <optional>

#include "desktop/framework_commands.h"
#include "config/app_config.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_popover_window.h"
#include "support/recording_desktop.h"

namespace mirovane {
namespace {

// Collects every respond call made for one page call. count shows whether the call was answered
// exactly once, and last holds the final result.
struct Answer {
    int count = 0;
    std::optional<Result<std::string>> last;
};

class PageBridgeTest : public ::testing::Test {
protected:
    PageBridgeTest()
        : bridge_(authority_, [this](PageCall& call) {
              dispatched_.push_back(call.name);
              if (call.name != "status") return false;
              call.respond(std::string("{\"code\":\"ABC\"}"));
              return true;
          }) {
        // Framework commands are added with hooks that record hidden windows and close requests.
        // hide_fails_ makes hide return an error, and autostart_ is a fake service whose state and
        // failure the tests set.
        add_framework_commands(bridge_, FrameworkHooks{
            .hide_window = [this](std::string_view label) -> Result<void> {
                hidden_.emplace_back(label);
                if (hide_fails_) return err("cannot hide");
                return {};
            },
            .request_close = [this](std::string_view label) { close_requests_.emplace_back(label); },
            .autostart = autostart_,
        });
    }

    // Builds a call from the given window with a local or remote URL, then returns what respond
    // collected. The answer is read right after handle returns, so these tests rely on the bridge
    // answering before that.
    Answer call(std::string name, std::string window = "main", bool local = true) {
        Answer answer;
        PageCall c;
        c.name = std::move(name);
        c.window = window;
        c.webview = window;
        c.local = local;
        c.url = local ? "mirovane://localhost/index.html" : "https://example.test/";
        c.respond = [&answer](Result<std::string> r) {
            ++answer.count;
            answer.last = std::move(r);
        };
        bridge_.handle(std::move(c));
        return answer;
    }

    AccessAuthority authority_ = build_access_authority();
    std::vector<std::string> dispatched_, hidden_, close_requests_;
    bool hide_fails_ = false;
    std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
    // Declared last because members are initialised in declaration order, so authority_ and the
    // recording fields exist before the bridge is built with them.
    PageBridge bridge_;
};

TEST_F(PageBridgeTest, RoutesEachCallAndAnswersItOnce) {
    // Each case gives the expected value or error and whether the program's own dispatcher saw the
    // call. Names match exactly: a different letter case or a leading space makes the name unknown
    // and sends it to the dispatcher, while a trailing space still counts as a framework name and
    // the access list refuses it.
    struct Case {
        const char* name;
        const char* window;
        bool local;
        std::optional<std::string> value;
        std::optional<std::string> error;
        bool dispatched;
    } cases[] = {
        {"status", "main", true, "{\"code\":\"ABC\"}", {}, true},
        // Own commands pass from any window of the local page, without a lookup.
        {"status", "other", true, "{\"code\":\"ABC\"}", {}, true},
        {"bogus", "main", true, {}, "Command bogus not found", true},
        {"plugin:window|hide", "main", true, "null", {}, false},
        {"plugin:window|close", "main", true, "null", {}, false},
        {"plugin:autostart|is_enabled", "main", true, "false", {}, false},
        {"plugin:window|hide", "other", true, {}, "Command plugin:window|hide not allowed by ACL", false},
        {"plugin:window|show", "main", true, {}, "Command plugin:window|show not allowed by ACL", false},
        {"plugin:window|set_size", "main", true, {}, "Command plugin:window|set_size not allowed by ACL", false},
        {"plugin:notification|notify", "main", true, {}, "Command plugin:notification|notify not allowed by ACL", false},
        {"plugin:updater|check", "main", true, {}, "Command plugin:updater|check not allowed by ACL", false},
        {"Plugin:window|hide", "main", true, {}, "Command Plugin:window|hide not found", true},
        {" plugin:window|hide", "main", true, {}, "Command  plugin:window|hide not found", true},
        {"plugin:window|hide ", "main", true, {}, "Command plugin:window|hide  not allowed by ACL", false},
        // Granted, but not carried by this shell.
        {"plugin:menu|new", "main", true, {}, "Command plugin:menu|new is not available", false},
        // A page that is not the program's own gets nothing, its own commands included.
        {"status", "main", false, {}, "Command status not allowed by ACL", false},
        {"plugin:window|hide", "main", false, {}, "Command plugin:window|hide not allowed by ACL", false},
    };
    // All cases run on one bridge in order, so hook effects build up across the table and are
    // checked after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.window + (c.local ? "" : " (remote)"));
        dispatched_.clear();
        Answer answer = call(c.name, c.window, c.local);
        EXPECT_EQ(answer.count, 1);
        ASSERT_TRUE(answer.last.has_value());
        if (c.value) {
            ASSERT_TRUE(answer.last->ok()) << answer.last->error();
            EXPECT_EQ(answer.last->value(), *c.value);
        } else {
            ASSERT_FALSE(answer.last->ok());
            EXPECT_EQ(answer.last->error(), *c.error);
        }
        // Own and unknown names reach the dispatcher; framework names and calls the access list
        // refuses do not.
        EXPECT_EQ(!dispatched_.empty(), c.dispatched);
    }
    // Only the local calls from "main" to hide and close got through, so each hook ran exactly
    // once with that label.
    EXPECT_EQ(hidden_, std::vector<std::string>{"main"});
    EXPECT_EQ(close_requests_, std::vector<std::string>{"main"});
}

TEST_F(PageBridgeTest, StartAtLoginAndHideAnswerTheServiceOutcome) {
    // The fake service starts disabled, and enable and disable flip what is_enabled reports.
    EXPECT_EQ(call("plugin:autostart|enable").last->value(), "null");
    EXPECT_EQ(call("plugin:autostart|is_enabled").last->value(), "true");
    EXPECT_EQ(call("plugin:autostart|disable").last->value(), "null");
    EXPECT_EQ(call("plugin:autostart|is_enabled").last->value(), "false");

    // Setting fail makes every start-at-login command answer with that text as its error.
    autostart_->fail = "no autostart folder";
    for (const char* name : {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}) {
        SCOPED_TRACE(name);
        Answer answer = call(name);
        ASSERT_FALSE(answer.last->ok());
        EXPECT_EQ(answer.last->error(), "no autostart folder");
    }
    hide_fails_ = true;
    // A failed hide passes the hook's error text through to the page unchanged.
    EXPECT_EQ(call("plugin:window|hide").last->error(), "cannot hide");
}

TEST(PageBridge, WithoutTheStartAtLoginServiceItsCommandsAreNotAvailable) {
    AccessAuthority authority = build_access_authority();
    PageBridge bridge(authority, [](PageCall&) { return false; });
    // With autostart set to null, its commands answer "is not available" instead of being refused
    // by the access list.
    add_framework_commands(bridge, FrameworkHooks{
        .hide_window = [](std::string_view) -> Result<void> { return {}; },
        .request_close = [](std::string_view) {},
        .autostart = nullptr,
    });
    std::optional<Result<std::string>> answer;
    PageCall call;
    call.name = "plugin:autostart|enable";
    call.window = "main";
    call.respond = [&](Result<std::string> r) { answer = std::move(r); };
    bridge.handle(std::move(call));
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->error(), "Command plugin:autostart|enable is not available");
}

// A desktop's bridge carries start at login only when that service was added, whatever
// service object it holds; hiding goes to the desktop's window (minimising a normal one).
TEST(DesktopBridge, StartAtLoginOnlyWhenTheServiceWasAdded) {
    test::RecordingDesktop desktop;
    const AccessAuthority authority = build_access_authority();
    const CommandHandler command;
    auto autostart = std::make_shared<FakeAutostart>();
    // The same service object is passed in both rounds; only the services list decides whether
    // start at login is carried.
    for (bool added : {false, true}) {
        SCOPED_TRACE(added ? "with the service" : "without it");
        std::vector<DesktopService> services{DesktopService::Notification};
        if (added) services.push_back(DesktopService::Autostart);
        auto bridge = make_desktop_bridge(desktop, authority, command, services, autostart, [](std::string_view) {});
        std::vector<Result<std::string>> answers;
        for (const char* name : {"plugin:autostart|is_enabled", "plugin:window|hide"}) {
            PageCall call;
            call.name = name;
            call.window = "main";
            call.respond = [&](Result<std::string> r) { answers.push_back(std::move(r)); };
            bridge->handle(std::move(call));
        }
        ASSERT_EQ(answers.size(), 2u);
        if (added) {
            EXPECT_EQ(answers[0].value(), "false");
        } else {
            EXPECT_EQ(answers[0].error(), "Command plugin:autostart|is_enabled is not available");
        }
        EXPECT_TRUE(answers[1].ok());
    }
    // In both rounds hide went to the desktop's own hide with the label "main".
    EXPECT_EQ(desktop.hidden, (std::vector<std::string>{"main", "main"}));

    // The page's hide (Escape) minimises the normal window that stands in for the popover
    // without a tray host.
    auto window = std::make_shared<FakePopoverWindow>();
    // With a normal window mode, hide minimises the window instead of calling the desktop's hide,
    // so desktop.hidden stays at two.
    window->window_mode = WindowMode::Normal;
    desktop.main_window = window;
    auto bridge = make_desktop_bridge(desktop, authority, command, {}, nullptr, [](std::string_view) {});
    std::optional<Result<std::string>> answer;
    PageCall call;
    call.name = "plugin:window|hide";
    call.window = "main";
    call.respond = [&](Result<std::string> r) { answer = std::move(r); };
    bridge->handle(std::move(call));
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(window->actions, std::vector<std::string>{"minimize"});
    EXPECT_EQ(desktop.hidden.size(), 2u);
}

TEST(PageBridge, OwnCommandsAreLookedUpWhenRestricted) {
    AccessAuthority authority = build_access_authority();
    // With own_commands_restricted set, status is checked against the access list. That list does
    // not grant it, so the dispatcher is never called.
    authority.own_commands_restricted = true;
    int dispatched = 0;
    PageBridge bridge(authority, [&](PageCall&) { return ++dispatched, true; });
    std::optional<Result<std::string>> answer;
    PageCall call;
    call.name = "status";
    call.window = "main";
    call.respond = [&](Result<std::string> r) { answer = std::move(r); };
    bridge.handle(std::move(call));
    EXPECT_EQ(dispatched, 0);
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->error(), "Command status not allowed by ACL");
}

}  // namespace
}  // namespace mirovane
