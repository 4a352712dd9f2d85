// Drawing threads that one stuck draw cannot hold up for other apps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "imaging/icon_draw_pool.h"
#include "support/poll.h"

namespace mirovane::imaging {
namespace {

using namespace std::chrono_literals;

// Draws a 1 × 1 icon for any app, except that apps in `held` block until let go and
// "late.desktop" runs out of its time; records every draw that started.
// Shared with the drawing threads, which a held draw keeps past the test's end.
class Desk : public std::enable_shared_from_this<Desk> {
public:
    IconDrawPool::ThreadBody body() {
        return [self = shared_from_this()](const std::function<void(const IconDrawPool::Draw&)>& serve) {
            serve([self](const std::string& app_id, int size, std::chrono::milliseconds) {
                return self->draw(app_id, size);
            });
        };
    }
    void hold(const std::string& app_id) {
        std::lock_guard lock(mutex_);
        held_.insert(app_id);
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }
    std::vector<std::string> drawn() const {
        std::lock_guard lock(mutex_);
        return drawn_;
    }
    int drawing() const {
        std::lock_guard lock(mutex_);
        return drawing_;
    }

private:
    Result<std::optional<IconBitmap>> draw(const std::string& app_id, int size) {
        std::unique_lock lock(mutex_);
        drawn_.push_back(app_id);
        ++drawing_;
        changed_.wait(lock, [&] { return !held_.contains(app_id); });
        --drawing_;
        if (app_id == "none.desktop") return std::optional<IconBitmap>();
        if (app_id == "late.desktop") return err("the icon was not drawn in time");
        return std::optional<IconBitmap>(IconBitmap{size, 1, {1, 2, 3, 4}});
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> held_;
    std::vector<std::string> drawn_;
    int drawing_ = 0;
};

class IconDrawPoolTest : public ::testing::Test {
protected:
    ~IconDrawPoolTest() override { desk->let_go(); }

    // A budget long enough that a free thread always answers within it, short enough that
    // waiting out a held draw keeps the test quick.
    static constexpr IconDrawPool::Limits kLimits{.budget = 300ms, .threads = 3, .most_threads = 6, .idle = 60s};

    // Asks for a held app's icon until its draw has started, `drawing` draws being held
    // then: a caller that gives up before a thread takes the job leaves it undrawn, and how
    // soon a new thread runs on a busy machine is not for the test to guess.
    void start_held_draw(IconDrawPool& pool, const std::string& app_id, int drawing) {
        ASSERT_TRUE(test::poll_until(
            [&] {
                EXPECT_FALSE(pool.draw(app_id, 1).ok()) << app_id;
                return desk->drawing() == drawing;
            },
            10s));
    }

    bool drawn_icon(IconDrawPool& pool, const std::string& app_id) {
        auto result = pool.draw(app_id, 1);
        return result.ok() && result->has_value();
    }

    std::shared_ptr<Desk> desk = std::make_shared<Desk>();
};

TEST_F(IconDrawPoolTest, AHeldDrawHoldsOnlyItsOwnCallers) {
    IconDrawPool pool(desk->body(), {.budget = 10s, .threads = 3});
    desk->hold("stuck.desktop");
    auto stuck = std::async(std::launch::async, [&] { return pool.draw("stuck.desktop", 1); });
    ASSERT_TRUE(test::poll_until([&] { return desk->drawing() == 1; }, 10s));
    // Other apps are drawn at once, while the stuck caller still waits.
    EXPECT_TRUE(drawn_icon(pool, "calc.desktop"));
    EXPECT_TRUE(drawn_icon(pool, "editor.desktop"));
    EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout);
    desk->let_go();
    EXPECT_TRUE(stuck.get().ok());
}

TEST_F(IconDrawPoolTest, OutOfTimeIsAnErrorAndTheLateResultServesTheNextRequest) {
    IconDrawPool pool(desk->body(), kLimits);
    desk->hold("slow.desktop");
    auto first = pool.draw("slow.desktop", 1);
    ASSERT_FALSE(first.ok());  // not "no icon": that would be remembered
    // While the draw is held past its limit, asking again fails at once without a new draw.
    EXPECT_FALSE(pool.draw("slow.desktop", 1).ok());
    EXPECT_EQ(desk->drawn(), (std::vector<std::string>{"slow.desktop"}));
    desk->let_go();
    ASSERT_TRUE(test::poll_until([&] { return desk->drawing() == 0; }, 10s));
    // The draw finished after its caller gave up: the next request gets it, undrawn.
    Result<std::optional<IconBitmap>> late = err("");
    ASSERT_TRUE(test::poll_until([&] { return (late = pool.draw("slow.desktop", 1)).ok(); }, 10s));
    EXPECT_EQ(*late, (IconBitmap{1, 1, {1, 2, 3, 4}}));
    EXPECT_EQ(desk->drawn(), (std::vector<std::string>{"slow.desktop"}));
    // A drawn "no icon" is an answer, not an error.
    auto none = pool.draw("none.desktop", 1);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, std::nullopt);
}

// A draw that ran out of its own time is not an answer: one that ends so after its caller
// left is not kept, and the next request draws again.
TEST_F(IconDrawPoolTest, ADrawOutOfItsTimeIsNotKept) {
    IconDrawPool pool(desk->body(), kLimits);
    desk->hold("late.desktop");
    start_held_draw(pool, "late.desktop", 1);
    desk->let_go();
    ASSERT_TRUE(test::poll_until([&] { return desk->drawing() == 0 && desk->drawn().size() == 1; }, 10s));
    EXPECT_FALSE(pool.draw("late.desktop", 1).ok());
    EXPECT_EQ(desk->drawn(), (std::vector<std::string>{"late.desktop", "late.desktop"}));
}

// Four icons on a stalled mount hold four threads for good: the next icon is drawn at once
// by a thread of its own, up to the bound on threads in total.
TEST_F(IconDrawPoolTest, HeldDrawsLeaveTheOtherIconsTheirThreads) {
    IconDrawPool pool(desk->body(), {.budget = 300ms, .threads = 4, .most_threads = 6, .idle = 60s});
    int held = 0;
    for (const char* app : {"a.desktop", "b.desktop", "c.desktop", "d.desktop"}) {
        desk->hold(app);
        start_held_draw(pool, app, ++held);
    }
    // Each would wait out the whole budget, and fail, were the held threads still counted.
    EXPECT_TRUE(drawn_icon(pool, "calc.desktop"));
    EXPECT_TRUE(drawn_icon(pool, "editor.desktop"));
    EXPECT_EQ(pool.threads(), 5);
}

TEST_F(IconDrawPoolTest, AJobWhoseCallerGaveUpBeforeItStartedIsNeverDrawn) {
    IconDrawPool pool(desk->body(), {.budget = 300ms, .threads = 1, .most_threads = 1, .idle = 60s});
    desk->hold("stuck.desktop");
    start_held_draw(pool, "stuck.desktop", 1);
    // The one thread is held: this caller waits its limit and leaves.
    EXPECT_FALSE(pool.draw("queued.desktop", 1).ok());
    desk->let_go();
    Result<std::optional<IconBitmap>> after = err("");
    ASSERT_TRUE(test::poll_until([&] { return (after = pool.draw("after.desktop", 1)).ok(); }, 10s));
    const auto drawn = desk->drawn();
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "queued.desktop"), 0) << ::testing::PrintToString(drawn);
}

TEST_F(IconDrawPoolTest, ThreadsInTotalAreBoundedAndIdleOnesEnd) {
    IconDrawPool pool(desk->body(), {.budget = 300ms, .threads = 2, .most_threads = 3, .idle = 50ms});
    for (const char* app : {"a.desktop", "b.desktop", "c.desktop"}) desk->hold(app);
    int held = 0;
    for (const char* app : {"a.desktop", "b.desktop", "c.desktop"}) start_held_draw(pool, app, ++held);
    EXPECT_FALSE(pool.draw("d.desktop", 1).ok());
    EXPECT_EQ(pool.threads(), 3);
    EXPECT_EQ(desk->drawn().size(), 3u);  // d waited for a thread that never came
    desk->let_go();
    EXPECT_TRUE(test::poll_until([&] { return pool.threads() == 0; }, 10s));
    EXPECT_TRUE(drawn_icon(pool, "d.desktop"));
}

}  // namespace
}  // namespace mirovane::imaging
