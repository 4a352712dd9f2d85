/*
 * Tests the firewall status logic with scripted probes and sleepers instead of a real firewall.
 * parse_firewall_answer turns probe text into true, false or nullopt. check_firewall changes the
 * shared atomic flag only on a definite answer. firewall_watch and firewall_recheck alternate
 * probing and sleeping; Script supplies the answers in order and ends each loop through the
 * sleeper's return value. The last two tests check that on Linux the system probe gives nothing
 * and that starting the watcher adds no thread.
 */
#include "server/firewall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <vector>

namespace mirovane {
namespace {

TEST(FirewallAnswer, OnlyTheTwoExactAnswersCount) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<bool> expected;
    };
    // Trailing line ends and surrounding spaces are accepted, but a second line, a different case
    // or invalid bytes give nullopt.
    const Case cases[] = {
        {"ok", "ok", true},
        {"ok with line end", "ok\r\n", true},
        {"blocked padded", "  blocked\n", false},
        {"nothing", "", std::nullopt},
        {"error text", "Get-NetFirewallRule : Access denied", std::nullopt},
        {"two lines", "ok\nok", std::nullopt},
        {"wrong case", "OK", std::nullopt},
        {"invalid bytes", "ok\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_firewall_answer(c.output), c.expected);
    }
}

// Answers from a script, then records the sleeps asked for.
struct Script {
    std::vector<std::optional<std::string>> answers;
    std::size_t next = 0;
    std::vector<std::chrono::seconds> sleeps;
    std::size_t max_sleeps = 100;

    FirewallProbe probe() {
        return [this]() -> std::optional<std::string> {
            // Past the end of the script the probe answers nullopt, which leaves the flag as it
            // is.
            return next < answers.size() ? answers[next++] : std::optional<std::string>{};
        };
    }
    FirewallSleeper sleeper() {
        return [this](std::chrono::seconds d) {
            sleeps.push_back(d);
            // Returns false once max_sleeps sleeps are recorded, which ends the loop; with
            // max_sleeps 3, sleeps one and two return true and the third returns false.
            return sleeps.size() < max_sleeps;
        };
    }
};

TEST(FirewallCheck, ProbeFailureKeepsTheFlag) {
    std::atomic<bool> flag{true};
    Script s{{std::nullopt, "blocked", "garbage", std::nullopt, "ok"}};
    std::vector<bool> seen;
    for (int i = 0; i < 5; ++i) {
        check_firewall(s.probe(), flag);
        seen.push_back(flag);
    }
    // Trace: nullopt keeps true, "blocked" sets false, "garbage" and nullopt keep false, and "ok"
    // sets true.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false, false, true}));
}

TEST(FirewallWatch, ChecksAtOnceThenEverySixtySeconds) {
    std::atomic<bool> flag{true};
    Script s{{"ok", "blocked", "ok"}};
    s.max_sleeps = 3;
    // Trace: "ok", sleep 60, "blocked", sleep 60, "ok", then the third sleep returns false, giving
    // three checks, three sleeps and a final flag of true.
    firewall_watch(s.probe(), s.sleeper(), flag);
    EXPECT_EQ(s.next, 3u);
    EXPECT_EQ(s.sleeps, std::vector<std::chrono::seconds>(3, std::chrono::seconds(60)));
    EXPECT_TRUE(flag);
}

TEST(FirewallRecheck, WaitsFirstAndStopsOnceTrue) {
    struct Case {
        const char* name;
        bool initial;
        std::vector<std::optional<std::string>> answers;
        int expected_checks;
    };
    const Case cases[] = {
        {"fixed at the second check", false, {"blocked", "ok"}, 2},
        {"checks at least once even when already true", true, {std::nullopt}, 1},
        {"gives up after six", false, {"blocked", "blocked", "blocked", "blocked", "blocked", "blocked", "ok"}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> flag{c.initial};
        Script s{c.answers};
        // Each check is preceded by a 5-second sleep, so sleeps equal checks. In the third case
        // the loop stops after six checks even though a seventh answer exists.
        EXPECT_EQ(firewall_recheck(s.probe(), s.sleeper(), flag), c.expected_checks);
        EXPECT_EQ(s.sleeps, std::vector<std::chrono::seconds>(std::size_t(c.expected_checks), std::chrono::seconds(5)));
    }
}

TEST(FirewallCheck, LinuxProbeAnswersNothingSoTheFlagStaysAsItIs) {
    const FirewallProbe probe = system_firewall_probe();
    // Because the Linux probe answers nullopt, check_firewall keeps whatever flag it is given.
    EXPECT_EQ(probe(), std::nullopt);
    for (bool initial : {true, false}) {
        std::atomic<bool> flag{initial};
        check_firewall(probe, flag);
        EXPECT_EQ(flag, initial);
    }
}

// Nothing to watch on Linux: no thread that would wake once a minute for nothing.
TEST(FirewallCheck, LinuxStartsNoWatcherThread) {
    auto threads = [] {
        // /proc/self/task has one entry per thread of this process.
        const std::filesystem::directory_iterator tasks("/proc/self/task");
        return std::distance(begin(tasks), end(tasks));
    };
    const auto before = threads();
    start_firewall_watcher();
    EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace mirovane
