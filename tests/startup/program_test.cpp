/*
 * Tests run_program against a RecordingDesktop that logs every registration. The checks cover that
 * services and handlers go in a fixed order, that setup runs once, and that the configuration is
 * built on its own thread with a large stack. They also check that a failure there exits with 101,
 * and that start failures turn into panics. parts() supplies defaults: a setup that exits at once
 * with code 0, a window handler that hides the window, and a dispatcher that answers only
 * "status". Each table case gets a fresh desktop, a cleared crash log and a ChainRestorer, so no
 * run sees the hooks or files of the one before it.
 */
#include "startup/program.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include "startup/startup_fixture.h"
#include "support/recording_desktop.h"
#include "support/read_file.h"

namespace mirovane {
namespace {

class Program : public StartupFixture {
protected:
    test::RecordingDesktop desktop;

    // Exiting from setup with 0 lets run_program return without any events; tests that need
    // handler calls pass their own setup.
    ProgramParts parts(SetupHandler setup = [](DesktopApp& app) -> Result<void> {
        app.exit(0);
        return {};
    }) {
        ProgramParts p{
            .setup = std::move(setup),
            .on_window_event = [](DesktopApp& app, const WindowEvent& e) { (void)app.hide_window(e.window); },
            .dispatch_command = [](DesktopApp&, PageCall& call) {
                if (call.name != "status") return false;
                call.respond(std::string("{}"));
                return true;
            },
        };
        return p;
    }

    std::string crash_log() { return test::read_file(log_path()); }

    // run_program installs the crash-log hook on top of the current chain; a table of runs
    // in one test puts the chain back after each.
    struct ChainRestorer {
        PanicHook outer;
        // take_panic_hook removes the current hook, so it is put back straight away; the copy kept
        // in outer is reinstated on destruction, which drops the crash-log hook the run added.
        ChainRestorer() : outer(take_panic_hook()) { set_panic_hook(outer); }
        ~ChainRestorer() { set_panic_hook(outer); }
    };
};

using Step = test::RecordingDesktop::Step;

TEST_F(Program, RegistersInTheFixedOrderAndRunsSetupOnce) {
    std::string window_label;
    int code = run_program(desktop, parts([&](DesktopApp& app) -> Result<void> {
                               window_label = app.config().window.label;
                               // The exit is posted rather than called, so the 3 that run_program
                               // returns can only come from the event loop running the task after
                               // setup returned.
                               app.post([&app] { app.exit(3); });
                               return {};
                           }),
                           embedded_assets());
    EXPECT_EQ(code, 3);
    const std::vector<Step> expected = {
        {Step::Kind::Service, DesktopService::Positioner},
        {Step::Kind::Service, DesktopService::Notification},
        {Step::Kind::Service, DesktopService::Updater},
        {Step::Kind::Service, DesktopService::Autostart},
        {Step::Kind::SetupHandler, std::nullopt},
        {Step::Kind::WindowEventHandler, std::nullopt},
        {Step::Kind::CommandHandler, std::nullopt},
    };
    // All four services come first, then setup, then the window-event handler, and the command
    // handler last.
    EXPECT_EQ(desktop.steps, expected);
    EXPECT_EQ(desktop.setup_calls, 1);
    EXPECT_EQ(window_label, "main");

    // The registered handlers are the ones the framework calls.
    desktop.send_window_event({"main", WindowEvent::Kind::FocusLost});
    EXPECT_EQ(desktop.hidden, std::vector<std::string>{"main"});
    std::optional<Result<std::string>> answer;
    desktop.call_command({.name = "bogus", .window = "main", .respond = [&](Result<std::string> r) { answer = r; }});
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->error(), "Command bogus not found");
    // A clean run writes no crash log.
    EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(Program, ConfigurationIsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    auto p = parts();
    // The replacement measures the stack of the thread it runs on, then hands off to the real
    // build_app_config so the run still exits with 0.
    p.build_config = [&](AssetTable assets) {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_app_config(assets);
    };
    EXPECT_EQ(run_program(desktop, std::move(p), embedded_assets()), 0);
    // Only a lower bound is checked, since the size pthread reports can exceed the size that was
    // asked for.
    EXPECT_GE(stack, kConfigThreadStack);
}

TEST_F(Program, PanicWhileBuildingTheConfigurationExitsWith101) {
    struct Case {
        const char* name;
        std::function<AppConfig(AssetTable)> build;
        const char* message;
    } cases[] = {
        {"panic", [](AssetTable) -> AppConfig { panic("bad constant"); }, "bad constant"},
        {"library exception", [](AssetTable) -> AppConfig { throw std::runtime_error("out of luck"); },
         "out of luck"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainRestorer chain;
        test::RecordingDesktop fresh;
        // The log is removed so that the single-entry check below counts only this case's run.
        std::filesystem::remove(log_path());
        auto p = parts();
        p.build_config = c.build;
        ::testing::internal::CaptureStderr();
        int code = run_program(fresh, std::move(p), embedded_assets());
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_EQ(err, "building the generated configuration panicked\n");
        // Once building the configuration has failed, the framework is never run.
        EXPECT_EQ(fresh.run_calls, 0);
        // Exactly one entry, made by the thread's own panic.
        std::string log = crash_log();
        // If the marker were written twice, find would return a smaller position than rfind; if
        // they are equal, there is at most one entry, and the next check proves there is one.
        EXPECT_EQ(log.find("] v0.1.0 panicked at "), log.rfind("] v0.1.0 panicked at "));
        EXPECT_NE(log.find(std::string(":\n") + c.message + "\n"), std::string::npos) << log;
    }
}

TEST_F(Program, StartFailuresPanicWithTheirTexts) {
    struct Case {
        const char* name;
        std::function<void(test::RecordingDesktop&, ProgramParts&)> arrange;
        std::string message;
    } cases[] = {
        {"framework cannot start", [](test::RecordingDesktop& d, ProgramParts&) { d.fail_start = "no display"; },
         "failed to start Mirovane helper: no display"},
        {"setup fails",
         [](test::RecordingDesktop&, ProgramParts& p) {
             // A failing setup Result gets the "Failed to setup app: " prefix from run_program.
             p.setup = [](DesktopApp&) -> Result<void> { return err("no data folder"); };
         },
         "Failed to setup app: no data folder"},
        {"config thread cannot start",
         [](test::RecordingDesktop&, ProgramParts& p) { p.config_stack_bytes = std::size_t{1} << 60; },
         "unable to create thread with 8MiB stack: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainRestorer chain;
        test::RecordingDesktop fresh;
        std::filesystem::remove(log_path());
        auto p = parts();
        c.arrange(fresh, p);
        std::size_t before = seen().size();
        // run_guarded returns false when the body panicked; the panic passes through run_program's
        // crash-log hook and then through the fixture's recording hook.
        EXPECT_FALSE(run_guarded([&] { (void)run_program(fresh, std::move(p), embedded_assets()); }));
        ASSERT_EQ(seen().size(), before + 1);
        EXPECT_TRUE(seen().back().starts_with(c.message)) << seen().back();
        // The crash log holds the same text, right after the ":\n" that ends the entry's header.
        EXPECT_NE(crash_log().find(":\n" + c.message), std::string::npos) << crash_log();
    }
}

}  // namespace
}  // namespace mirovane
