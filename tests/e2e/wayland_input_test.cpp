// A paired phone's input through the test host's chosen backend (--input auto) into a native
// GTK window on a headless GNOME and a headless KDE with the desktop portal: the host picks
// the portal; moves land by their deltas; buttons, wheel directions, key names, a chord and
// typed text arrive exactly, the first command of a new session too; a character the layout
// lacks gives the failure line and the rest goes on. On GNOME the consent dialog is first
// refused (the failure texts, no new dialog during the pause) and later allowed. One desktop
// per test: each takes seconds.
#include "linux_control.h"

#include "support/environment.h"
#include "support/wayland_desktop.h"

namespace mirovane::e2e {
namespace {

using test::Observer;
using test::WaylandDesktop;

constexpr const char* kPortalLine =
    "input goes through the desktop portal's remote desktop; the desktop may ask to allow it\n";
constexpr const char* kSkippedLine =
    "input error: Mapping(\"Could not translate the character to the corresponding virtual-key code and shift "
    "state for the current keyboard\")\n";
// The test host's pause after a refusal, in place of the helper's 30 s.
constexpr int kRetrySeconds = 3;

class WaylandInput : public LinuxControl {
protected:
    void open(WaylandDesktop::Kind kind) {
        std::string why;
        desktop_ = WaylandDesktop::start(kind, why);
        if (!desktop_) SKIP_OR_FAIL_ON_CI(why);
        observer_ = Observer::start(desktop_->env(), dir_ / "observer.log");
        ASSERT_TRUE(observer_) << "the GTK window did not come up";
        start(desktop_->env(), {"--input", "auto", "--portal-retry", std::to_string(kRetrySeconds)});
        EXPECT_TRUE(stderr_has(kPortalLine)) << "the host did not pick the portal";
        greet();
    }
    void TearDown() override {
        if (HasFailure() && observer_) {
            std::string seen;
            for (const json& e : observer_->events()) seen += e.dump() + " ";
            std::fprintf(stderr, "the window saw: %s\n", seen.c_str());
        }
        if (HasFailure() && desktop_) {
            std::fprintf(stderr, "portal log:\n%s\nbackend log:\n%s\n", desktop_->log("portal").c_str(),
                         desktop_->log("portal-backend").substr(0, 4000).c_str());
        }
        LinuxControl::TearDown();
        observer_.reset();
        desktop_.reset();
    }

    void send(const json& command) { socket_->send(phone_.seal(command.dump())); }
    int count(const std::string& line) {
        const std::string text = host_->stderr_text();
        int n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }
    bool stderr_has(const std::string& line, std::chrono::milliseconds limit = 10s) {
        return test::poll_until([&] { return count(line) > 0; }, limit);
    }
    std::size_t seen() const { return observer_->events().size(); }
    // Until the window has received nothing new for a moment.
    void quiet() {
        std::size_t n = seen();
        auto since = std::chrono::steady_clock::now();
        test::poll_until(
            [&] {
                if (seen() != n) n = seen(), since = std::chrono::steady_clock::now();
                return std::chrono::steady_clock::now() - since > 300ms;
            },
            5s);
    }
    std::optional<json> next(const std::function<bool(const json&)>& match, std::size_t& from) {
        auto at = observer_->wait_for(match, from);
        if (!at) return std::nullopt;
        from = *at + 1;
        return observer_->events()[*at];
    }

    // Moves until the window sees the pointer: the session is open and its devices awake.
    std::optional<std::pair<int, int>> pointer() {
        for (int i = 0; i < 40; ++i) {
            std::size_t from = seen();
            send({{"t", "move"}, {"dx", i % 2 ? -1 : 1}, {"dy", 0}});
            auto at = observer_->wait_for([](const json& e) { return e.contains("motion"); }, from, 500ms);
            if (at) {
                // The last of possibly several moves that arrived together.
                quiet();
                std::optional<std::pair<int, int>> last;
                for (const json& e : observer_->events())
                    if (e.contains("motion")) last = std::pair{e["motion"][0].get<int>(), e["motion"][1].get<int>()};
                return last;
            }
        }
        return std::nullopt;
    }

    // What every desktop must show once input flows.
    void input_arrives_exactly() {
        {
            SCOPED_TRACE("the first command of a new session is not lost");
            std::size_t from = seen();
            send({{"t", "text"}, {"s", "x"}});
            ASSERT_TRUE(next([](const json& e) { return e.value("text", "") == "x"; }, from));
        }
        auto at = pointer();
        ASSERT_TRUE(at) << "no pointer motion reached the window";
        std::size_t from = seen();
        {
            SCOPED_TRACE("moves by their deltas");
            send({{"t", "move"}, {"dx", 37}, {"dy", -21}});
            auto m = next([](const json& e) { return e.contains("motion"); }, from);
            ASSERT_TRUE(m);
            EXPECT_EQ((*m)["motion"], json::array({at->first + 37, at->second - 21}));
            send({{"t", "move"}, {"dx", -12.4}, {"dy", 30.5}});
            m = next([](const json& e) { return e.contains("motion"); }, from);
            ASSERT_TRUE(m);
            EXPECT_EQ((*m)["motion"], json::array({at->first + 25, at->second + 10}));
        }
        {
            SCOPED_TRACE("buttons");
            for (auto [name, number] : {std::pair{"right", 3}, {"middle", 2}, {"left", 1}}) {
                send({{"t", "click"}, {"b", name}});
                auto b = next([](const json& e) { return e.contains("button"); }, from);
                ASSERT_TRUE(b) << name;
                EXPECT_EQ((*b)["button"], number) << name;
            }
        }
        {
            SCOPED_TRACE("wheel: direction and at least a notch a step");
            // The smooth amounts every desktop sends: a notch is 1 (GNOME) or 1.5 (KDE).
            for (auto [dx, dy] : {std::pair{0, 2}, {0, -1}, {1, 0}, {-1, 0}}) {
                SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
                send({{"t", "scroll"}, {"dx", dx}, {"dy", dy}});
                ASSERT_TRUE(next([](const json& e) { return e.contains("smooth"); }, from));
                quiet();
                double sx = 0, sy = 0;
                const auto all = observer_->events();
                for (std::size_t i = from - 1; i < all.size(); ++i) {
                    if (all[i].contains("smooth")) sx += all[i]["smooth"][0].get<double>(), sy += all[i]["smooth"][1].get<double>();
                }
                EXPECT_TRUE(dx == 0 ? sx == 0 : sx * dx >= dx * dx) << sx;
                EXPECT_TRUE(dy == 0 ? sy == 0 : sy * dy >= dy * dy) << sy;
                from = seen();
            }
        }
        {
            SCOPED_TRACE("typed text, a character off the layout");
            const int skipped_before = count(kSkippedLine);
            send({{"t", "text"}, {"s", "Hello, World 42!\r"}});
            send({{"t", "text"}, {"s", "a\u0416b"}});
            auto typed = next([](const json& e) { return e.value("text", "") == "xHello, World 42!ab"; }, from);
            EXPECT_TRUE(typed) << "the entry never read the text";
            EXPECT_TRUE(stderr_has(kSkippedLine));
            EXPECT_EQ(count(kSkippedLine), skipped_before + 1) << host_->stderr_text();
        }
        {
            SCOPED_TRACE("keys and a chord");
            struct Row {
                json command;
                std::vector<std::pair<std::string, int>> keys;  // key names and modifier masks
            };
            const Row rows[] = {
                {{{"t", "key"}, {"k", "esc"}}, {{"Escape", 0}}},
                {{{"t", "key"}, {"k", "up"}}, {{"Up", 0}}},
                {{{"t", "key"}, {"k", "tab"}}, {{"Tab", 0}}},
                {{{"t", "key"}, {"k", "f11"}}, {{"F11", 0}}},
                {{{"t", "key"}, {"k", "volup"}}, {{"AudioRaiseVolume", 0}}},
                {{{"t", "key"}, {"k", "backspace"}}, {{"BackSpace", 0}}},
                {{{"t", "key"}, {"k", "!"}}, {{"1", 0}}},  // a character's key, without Shift
                {{{"t", "action"}, {"a", "copy"}}, {{"Control_L", 0}, {"c", 4}}},
                {{{"t", "key"}, {"k", "z"}, {"mods", {"shift", "ctrl"}}}, {{"Shift_L", 0}, {"Control_L", 1}, {"Z", 5}}},
            };
            for (const Row& row : rows) {
                SCOPED_TRACE(row.command.dump());
                send(row.command);
                for (const auto& [name, state] : row.keys) {
                    auto k = next([](const json& e) { return e.contains("key"); }, from);
                    ASSERT_TRUE(k) << name;
                    EXPECT_EQ((*k)["key"], name);
                    EXPECT_EQ((*k)["state"], state) << name;
                }
            }
        }
    }

    std::unique_ptr<WaylandDesktop> desktop_;
    std::unique_ptr<Observer> observer_;
};

TEST_F(WaylandInput, GnomeAsksOnceRefusedThenAllowedAndInputArrivesExactly) {
    open(WaylandDesktop::Kind::Gnome);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string refused = "input error: Simulate(\"the desktop refused remote control\")\n";

    // The first input asks; the user refuses.
    send({{"t", "move"}, {"dx", 5}, {"dy", 5}});
    ASSERT_TRUE(test::poll_until([&] { return desktop_->dialogs_shown() == 1; }, 20s));
    ASSERT_TRUE(stderr_has("input error: Simulate(\"waiting for the desktop to allow remote control\")\n"));
    // Cancel, in the dialog's header.
    ASSERT_TRUE(desktop_->click({{440, 273}}));
    ASSERT_TRUE(stderr_has("the desktop refused remote control: "));
    EXPECT_EQ(count("the desktop refused remote control: input fails until it is allowed; the next input after " +
                    std::to_string(kRetrySeconds) + " s asks again\n"),
              1);
    send({{"t", "click"}, {"b", "left"}});
    send({{"t", "key"}, {"k", "a"}});
    ASSERT_TRUE(test::poll_until([&] { return count(refused) >= 2; }, 10s)) << host_->stderr_text();
    EXPECT_EQ(desktop_->dialogs_shown(), 1);

    // Input asks again only once the pause is over; this time the user allows it.
    const auto paused = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::poll_until(
        [&] {
            send({{"t", "move"}, {"dx", 5}, {"dy", 5}});
            return desktop_->dialogs_shown() == 2;
        },
        20s, 500ms));
    EXPECT_GE(std::chrono::steady_clock::now() - paused, std::chrono::seconds(kRetrySeconds) - 1s);
    // "Allow remote interaction", then "Share" (which stays disabled until the switch is on).
    ASSERT_TRUE(desktop_->click({{820, 324}, {843, 273}}));
    input_arrives_exactly();
    EXPECT_EQ(desktop_->dialogs_shown(), 2);
}

TEST_F(WaylandInput, KdeInputArrivesExactly) {
    open(WaylandDesktop::Kind::Kde);
    if (IsSkipped() || HasFatalFailure()) return;
    input_arrives_exactly();
}

}  // namespace
}  // namespace mirovane::e2e
