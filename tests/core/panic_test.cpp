/*
 * Checks that run_guarded turns a panic, a thrown exception or any other thrown value into a false
 * return and passes exactly one description to the panic hook. A body that returns normally gives
 * true and reaches no hook. HookCapture installs a recording hook for the length of one test and
 * puts the earlier hook back when it is destroyed, so tests do not leak hooks into each other.
 */
#include "core/panic.h"
#include "core/result.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <thread>

namespace mirovane {
namespace {

struct HookCapture {
    std::vector<std::string> seen;
    PanicHook previous;
    HookCapture() {
        // take_panic_hook removes the current hook and keeps it, so the destructor can restore it
        // with set_panic_hook.
        previous = take_panic_hook();
        set_panic_hook([this](const PanicInfo& info) { seen.push_back(info.description()); });
    }
    ~HookCapture() { set_panic_hook(previous); }
};

TEST(Panic, RunsHookThenEndsOnlyItsThread) {
    HookCapture capture;
    bool finished = true;
    // The panic happens on a worker thread. run_guarded returns false there and join still
    // succeeds, so only that thread's body ended.
    std::thread worker([&] { finished = run_guarded([] { panic("boom"); }); });
    worker.join();
    EXPECT_FALSE(finished);
    ASSERT_EQ(capture.seen.size(), 1u);
    EXPECT_NE(capture.seen[0].find("panicked at "), std::string::npos);
    // The description has the form "panicked at <location>:", then a newline, then the message.
    EXPECT_TRUE(capture.seen[0].ends_with(":\nboom"));
}

TEST(Panic, WithoutMessageEndsWithColumn) {
    HookCapture capture;
    EXPECT_FALSE(run_guarded([] { panic_without_message(); }));
    ASSERT_EQ(capture.seen.size(), 1u);
    // With no message the description ends with the column digits of the location, with no
    // trailing newline.
    EXPECT_NE(capture.seen[0].back(), '\n');
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(capture.seen[0].back())));
}

TEST(Panic, AnyOtherFailureAtARootIsReportedOnceAsAPanic) {
    HookCapture capture;
    EXPECT_FALSE(run_guarded([] { throw std::runtime_error("disk gone"); }));
    // A thrown int, which is not an exception object, is still reported through the hook as a
    // panic.
    EXPECT_FALSE(run_guarded([] { throw 42; }));
    EXPECT_TRUE(run_guarded([] {}));
    ASSERT_EQ(capture.seen.size(), 2u);
    // A compiler cache may leave the location relative to the build folder, so only its end counts.
    EXPECT_TRUE(std::regex_search(capture.seen[0], std::regex(R"(^panicked at [^\n]*\btests/core/panic_test\.cpp:\d+:\d+:)")))
        << capture.seen[0];
    EXPECT_TRUE(capture.seen[0].ends_with(":\ndisk gone")) << capture.seen[0];
    // Without a text the description ends at the column.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(capture.seen[1].back()))) << capture.seen[1];
}

TEST(Result, ExpectPanicsWithTheError) {
    HookCapture capture;
    Result<int> good = 4;
    EXPECT_EQ(std::move(good).expect("never"), 4);
    EXPECT_FALSE(run_guarded([] { Result<int>(err("gone")).expect("reading"); }));
    ASSERT_EQ(capture.seen.size(), 1u);
    // expect puts its own text before the error, giving "reading: gone".
    EXPECT_TRUE(capture.seen[0].ends_with("reading: gone"));
}

}  // namespace
}  // namespace mirovane
