/*
 * Tests when an update check is due: a table of stamps for update_check_due, the loop's schedule
 * driven by a fake sleep that ages the stored stamp instead of waiting, and the tray click, which
 * runs its check on the app's executor only when ten minutes have passed. The fake updater counts
 * checks and fails every one with the same error, so the loop's log lines can be compared exactly.
 */
#include "updates/update_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <vector>

#include "platform/fake/fake_updater.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;

TEST(UpdateCheckDue, FollowsTheStampOfTheLatestCheck) {
    const WallTime now = std::chrono::system_clock::now();
    // Every stamp is taken from the one `now`, so each case meets an exact elapsed time; a stamp
    // in the future counts as due.
    const struct {
        const char* name;
        std::optional<WallTime> stamp;
        std::chrono::seconds threshold;
        bool due;
    } cases[] = {
        {"no check yet", std::nullopt, 600s, true},
        {"599 s ago", now - 599s, 600s, false},
        {"599.9 s ago: whole seconds count", now - 599900ms, 600s, false},
        {"600 s ago", now - 600s, 600s, true},
        {"an hour minus a second", now - 3599s, 3600s, false},
        {"an hour", now - 3600s, 3600s, true},
        {"clock went back", now + 5s, 3600s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Updates updates;
        updates.last_check = c.stamp;
        EXPECT_EQ(update_check_due(updates, c.threshold, now), c.due);
    }
}

// Thrown by the fake sleep to end the coroutine; the completion handler catches only this type, so
// any other exception leaves io.run and fails the test.
struct StopLoop {};

TEST(UpdateLoop, ChecksFifteenSecondsAfterStartThenHourly) {
    boost::asio::io_context io;
    auto updates = std::make_shared<Updates>();
    auto updater = std::make_shared<FakeUpdater>();
    updater->check_result = err("offline");
    std::vector<std::chrono::seconds> sleeps;
    std::vector<int> checks_at_sleep;
    std::vector<std::string> lines;
    // Each wait moves the stamp of the latest check back by its length, as if that much
    // time had passed.
    UpdateSleep sleep = [&](std::chrono::seconds d) -> boost::asio::awaitable<void> {
        sleeps.push_back(d);
        checks_at_sleep.push_back(updater->checks);
        // The sixteenth call is still recorded before the throw, so all sixteen requested waits
        // can be checked.
        if (sleeps.size() == 16) throw StopLoop{};
        // The stamp is changed under the same mutex the code under test uses for it.
        std::lock_guard lock(updates->last_check_mutex);
        if (updates->last_check) *updates->last_check -= d;
        co_return;
    };
    bool stopped = false;
    auto log = [&](std::string_view l) { lines.emplace_back(l); };
    boost::asio::co_spawn(io, update_loop(updates, updater, log, {}, sleep),
                          [&](std::exception_ptr e) {
                              try {
                                  if (e) std::rethrow_exception(e);
                              } catch (const StopLoop&) {
                                  stopped = true;
                              }
                          });
    io.run();
    ASSERT_TRUE(stopped);
    ASSERT_EQ(sleeps.size(), 16u);
    EXPECT_EQ(sleeps[0], 15s);
    for (std::size_t i = 1; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], 300s) << i;
    // First check right after the first wait; the next once 12 wakes (3600 s) have passed.
    EXPECT_EQ(checks_at_sleep[0], 0);
    EXPECT_EQ(checks_at_sleep[1], 1);
    // Worked: the first check follows wait 0; waits 1 to 12 each age its stamp by 300 s, so 3600 s
    // is reached at wake 12 and the second check shows at sleep 13.
    EXPECT_EQ(checks_at_sleep[12], 1);
    EXPECT_EQ(checks_at_sleep[13], 2);
    EXPECT_EQ(checks_at_sleep[15], 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"update check failed: offline", "update check failed: offline"}));
}

TEST(UpdateLoop, TrayClickChecksOnlyWhenTenMinutesHavePassed) {
    boost::asio::io_context io;
    App app;
    app.runtime = io.get_executor();
    auto updates = std::make_shared<Updates>();
    auto updater = std::make_shared<FakeUpdater>();
    app.managed.updates = updates;
    app.services.updater = updater;

    EXPECT_TRUE(check_updates_on_tray_click(app));  // nothing checked yet
    // The click only starts the check; running the context carries it out.
    io.run();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_FALSE(check_updates_on_tray_click(app));  // just checked
    {
        std::lock_guard lock(updates->last_check_mutex);
        *updates->last_check -= 600s;
    }
    EXPECT_TRUE(check_updates_on_tray_click(app));
    // run has returned once its work ran out, so the context must be restarted before it runs
    // again.
    io.restart();
    io.run();
    EXPECT_EQ(updater->checks, 2);
}

}  // namespace
}  // namespace mirovane
