/*
 * Tests the input worker, which drains a queue of input commands on its own thread and drives an
 * injector it gets from a factory in its deps. WorkerRun wires those deps to one
 * FakeInputInjector: each injector creation is counted, sleeps are written into the fake's
 * journal, and reported lines are collected. It sends every command, drops the sender so the queue
 * ends, and joins the worker. The tests check that failures are reported without stopping later
 * commands, that a held key is released when the queue ends, and that an empty queue makes no
 * injector.
 */
#include "input/input_worker.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/fake_input_injector.h"

namespace mirovane {
namespace {

// Lends a test-owned fake to the worker, which wants to own its injector.
class LentInjector : public InputInjector {
public:
    // Holds only a reference, so the fake must outlive every LentInjector; WorkerRun keeps the
    // fake in the same object and joins the worker before run returns.
    explicit LentInjector(FakeInputInjector& f) : f_(f) {}
    PointerMotion pointer_motion() const override { return f_.pointer_motion(); }
    InjectOutcome move_cursor_relative(std::int32_t dx, std::int32_t dy) override {
        return f_.move_cursor_relative(dx, dy);
    }
    std::optional<CursorPos> cursor_pos() override { return f_.cursor_pos(); }
    VirtualScreen virtual_screen() override { return f_.virtual_screen(); }
    bool set_cursor_pos(CursorPos p) override { return f_.set_cursor_pos(p); }
    InjectOutcome send_input(std::span<const InjectedEvent> e) override { return f_.send_input(e); }
    std::variant<std::vector<std::uint16_t>, InjectionError> layout_keys(char32_t c) override {
        return f_.layout_keys(c);
    }

private:
    FakeInputInjector& f_;
};

// The worker thread writes fake, injectors_made and lines during run; the test reads them only
// after join() has returned.
struct WorkerRun {
    FakeInputInjector fake;
    int injectors_made = 0;
    std::vector<std::string> lines;

    // Runs the worker on its own thread over `commands`, then closes the queue.
    void run(std::vector<InputCommand> commands) {
        auto [tx, rx] = make_unbounded<InputCommand>();
        InputWorkerDeps deps;
        // Counts each call; the tests expect one injector across several commands and none for an
        // empty queue.
        deps.make_injector = [this] {
            ++injectors_made;
            return std::make_unique<LentInjector>(fake);
        };
        // No real wait happens. Each sleep goes into the fake's own journal as "sleep N", so its
        // order against the sends can be checked in one list.
        deps.sleep = [this](std::chrono::milliseconds d) {
            fake.journal.push_back("sleep " + std::to_string(d.count()));
        };
        deps.report = [this](const std::string& line) { lines.push_back(line); };
        std::thread worker(input_worker, std::move(rx), std::move(deps));
        for (auto& c : commands) EXPECT_TRUE(tx.send(std::move(c)));
        { auto gone = std::move(tx); }
        worker.join();
    }
};

// The cursor read is made to fail, so the Move fails. The other failures come from the commands
// themselves: a null byte in the text and a zero code point as a key.
TEST(InputWorkerTest, ReportsEachFailureAndGoesOn) {
    WorkerRun w;
    w.fake.fail_cursor_read = true;
    // The explicit length 3 keeps the trailing null byte, which constructing from the literal
    // alone would drop.
    w.run({input::Move{1, 1}, input::Text{std::string("hi\0", 3)}, input::Key{InputKey::unicode(U'é')},
           input::Key{InputKey::unicode(U'\0')}, input::Click{MouseButton::Left}});
    EXPECT_EQ(w.injectors_made, 1);
    EXPECT_EQ(w.lines, (std::vector<std::string>{
                           "input error: Simulate(\"couldn't read the cursor position\")",
                           "input error: InvalidInput(\"the text contained a null byte\")",
                           "input error: InvalidInput(\"key state could not be converted to u32\")",
                       }));
    // The click is the only journal entry: the failed commands leave none and no sleep is
    // recorded.
    EXPECT_EQ(w.fake.journal, std::vector<std::string>{"send 2"});  // the click went through
}

TEST(InputWorkerTest, HeldKeysAreReleasedWhenTheQueueEnds) {
    WorkerRun w;
    const InjectedEvent control_up = KeyboardInput{vk::kControl, 0, key_flags::kKeyUp, kInjectedExtraInfo};
    // The chord's release of Control is refused once, so Control stays held.
    int refused = 0;
    // The && short-circuits, so refused is only counted for batches that begin with the Control
    // release, and only the first such batch is refused. The release at queue end then goes
    // through.
    w.fake.reject = [&](const std::vector<InjectedEvent>& b) { return b.front() == control_up && refused++ == 0; };
    w.run({input::Combo{{InputKey::Control}, InputKey::unicode(U'c')}, input::Button{true, MouseButton::Left}});
    EXPECT_TRUE(w.lines.empty()) << "a refused release is not reported";
    // Control down, the c click, the button press, then Control released at the end; the
    // mouse button stays down.
    ASSERT_EQ(w.fake.sends.size(), 4u);
    // The fourth send is the end-of-queue cleanup: a batch holding only the Control release.
    EXPECT_EQ(w.fake.sends[3], std::vector<InjectedEvent>{control_up});
}

TEST(InputWorkerTest, NoInjectorWithoutCommands) {
    WorkerRun w;
    w.run({});
    EXPECT_EQ(w.injectors_made, 0);
}

}  // namespace
}  // namespace mirovane
