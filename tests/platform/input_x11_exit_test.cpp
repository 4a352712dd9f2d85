// The keycodes the helper borrows to type characters off the layout go back whichever way it
// ends: SIGTERM and SIGINT take the same exit path as Quit, and a start after a crash gives
// back what the crashed run left.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/host_process.h"
#include "platform/x11_recorder.h"
#include "support/environment.h"
#include "support/run_tool.h"
#include "support/xvfb.h"

namespace mirovane {
namespace {

using nlohmann::json;

// Each signal is sent to this many helpers in turn; each one is started, made to borrow keycodes,
// and stopped before the next one starts.
constexpr int kRuns = 30;

class HelperExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::xvfb_installed()) SKIP_OR_FAIL_ON_CI("Xvfb is not installed");
        xvfb_ = test::Xvfb::start(640, 480);
        ASSERT_TRUE(xvfb_);
        recorder_ = std::make_unique<test::Recorder>(xvfb_->display(), 640, 480);
        ASSERT_TRUE(recorder_->ok());
        dir_ = std::filesystem::temp_directory_path() / ("mirovane_x11_exit_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        recorder_.reset();
        xvfb_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Every helper gets the X11 backend and no mDNS ahead of its own arguments, keeps its data
    // under the test directory, and has DISPLAY set to the Xvfb display.
    std::unique_ptr<e2e::HostProcess> start(std::vector<std::string> args) {
        args.insert(args.begin(), {"--input", "x11", "--no-mdns"});
        return std::make_unique<e2e::HostProcess>(dir_ / "data", 0,
                                                  e2e::HostOptions{args, {"DISPLAY=" + xvfb_->display()}});
    }
    // Starts the helper, which types characters no key of the layout gives.
    std::unique_ptr<e2e::HostProcess> start_typing() {
        auto host = start({"--type", "é€😀"});
        auto typed = host->wait_for([](const json& j) { return j.value("event", "") == "typed"; });
        // The typed event must come back with a null error; if it does not, the test fails here
        // but still hands back the host so that it can be stopped.
        EXPECT_TRUE(typed && (*typed)["error"].is_null()) << (typed ? typed->dump() : "no typed event");
        return host;
    }
    // The server's full XKB keymap as xkbcomp prints it, or an empty string when the tool cannot
    // run or exits with an error.
    std::string xkb_dump() {
        auto run = test::run_tool({"xkbcomp", "-xkb", xvfb_->display(), "-"});
        return run && run->exit_code == 0 ? run->out : "";
    }

    std::unique_ptr<test::Xvfb> xvfb_;
    std::unique_ptr<test::Recorder> recorder_;
    std::filesystem::path dir_;
};

TEST_F(HelperExitTest, SignalsAndAStartAfterACrashGiveBackBorrowedKeycodes) {
    const std::string dump_before = xkb_dump();
    ASSERT_FALSE(dump_before.empty());
    const auto before = recorder_->core_keymap();

    for (int signal : {SIGTERM, SIGINT}) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", run " + std::to_string(run));
            auto host = start_typing();
            EXPECT_EQ(test::Recorder::typed(recorder_->take()), U"é€😀");
            // The keymap must differ while the helper lives; otherwise the check after stop would
            // pass without proving anything.
            ASSERT_NE(recorder_->core_keymap(), before) << "nothing was borrowed";
            // A signal must lead to a clean exit with status 0, and the keycodes must be back by
            // the time stop returns.
            EXPECT_EQ(host->stop(signal), 0);
            ASSERT_EQ(recorder_->core_keymap(), before);
        }
    }

    {
        SCOPED_TRACE("a crash leaves them; the next start gives them back");
        auto crashed = start_typing();
        // SIGKILL cannot be caught, so the helper gets no chance to give the keycodes back; the
        // expected status is 128 plus the signal.
        EXPECT_EQ(crashed->stop(SIGKILL), 128 + SIGKILL);
        ASSERT_NE(recorder_->core_keymap(), before);
        // This helper types nothing, so only its start-up can restore the core keymap, and that
        // must happen before it reports ready.
        auto next = start({});
        ASSERT_TRUE(next->wait_for([](const json& j) { return j.value("event", "") == "ready"; }));
        EXPECT_EQ(recorder_->core_keymap(), before);
        EXPECT_EQ(next->stop(SIGTERM), 0);
    }
    // After every helper has run, the whole XKB dump must match as well, not only the core keymap.
    EXPECT_TRUE(xkb_dump() == dump_before) << "the keymap differs from the one before the runs";
}

}  // namespace
}  // namespace mirovane
