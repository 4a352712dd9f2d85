// One helper per user: a second start on the same data folder finds the helper that runs,
// asks it to show its window (over the bus when there is one, else it only says so) and
// ends. The first stays the only one serving, so a phone removed through it stays removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "host_process.h"
#include "phone_steps.h"
#include "replies.h"
#include "support/dbus_bus.h"
#include "support/environment.h"
#include "support/poll.h"

namespace mirovane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

bool is_ready(const json& j) { return is_event(j, "ready"); }
bool shows_window(const json& j) { return is_event(j, "show_popover"); }

// Whether the process has ended by itself (a zombie waiting for its parent) within `limit`.
bool ends_by_itself(int pid, std::chrono::milliseconds limit) {
    return test::poll_until(
        [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string skip, state;
            std::getline(stat, skip, ')');
            stat >> state;
            return state == "Z" || state.empty();
        },
        limit);
}

TEST(SecondStart, TheFirstHelperStaysTheOnlyOneServingAndARemovedPhoneStaysRemoved) {
    auto bus = test::DbusBus::start(test::DbusBus::Kind::SessionWithoutServices);
    if (!bus) SKIP_OR_FAIL_ON_CI("no dbus-daemon");
    const fs::path root = fs::temp_directory_path() / ("mirovane_second_start_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path data = root / "data";
    const std::vector<std::string> on_bus = {"--instance-bus", bus->address()};

    const auto port = free_loopback_port();
    HostProcess first(data, port, {.args = on_bus});
    ASSERT_TRUE(first.wait_for(is_ready));
    ASSERT_TRUE(first.wait_for(shows_window));  // no phone paired yet
    PhoneClient kept("Kept phone"), removed("Removed phone");
    ASSERT_EQ(pair_through_page(first, port, kept), std::nullopt);
    ASSERT_EQ(pair_through_page(first, port, removed), std::nullopt);

    // With the bus: the running helper shows its window. Without: the start only says so.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    };
    const std::string running = "Mirovane helper is already running (process " + std::to_string(first.pid()) + ")";
    const Case cases[] = {
        {"with the bus", on_bus, running + "; it shows its window.\n"},
        {"in a terminal", {}, running + "; only one runs for each user, so this start ends.\n"},
    };
    std::vector<std::uint16_t> second_ports;
    std::vector<std::unique_ptr<HostProcess>> seconds;  // kept until the end, as if they ran on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        second_ports.push_back(free_loopback_port());
        seconds.push_back(std::make_unique<HostProcess>(
            data, second_ports.back(), HostOptions{.args = c.args, .capture_stderr = true}));
        EXPECT_TRUE(ends_by_itself(seconds.back()->pid(), 20s)) << "the second start runs on";
        EXPECT_TRUE(test::poll_until([&] { return seconds.back()->stderr_text() == c.line; }, 5s))
            << seconds.back()->stderr_text();
        if (!c.args.empty()) {
            EXPECT_TRUE(first.wait_for(shows_window, 5s));
        }
    }

    // Removed through the first helper, greeting anywhere: refused, and the device file
    // keeps it out for the next start.
    EXPECT_EQ(first.command("remove_device", {{"id", removed.device_id()}}).value("ok", json("missing")), nullptr);
    EXPECT_EQ(greet_and_ping(port, kept), std::nullopt);
    EXPECT_NE(greet_and_ping(port, removed), std::nullopt);
    for (const auto p : second_ports) {
        (void)greet_and_ping(p, kept);  // nothing answers there
        (void)greet_and_ping(p, removed);
    }
    EXPECT_EQ(first.finish(), 0);
    for (auto& second : seconds) EXPECT_EQ(second->finish(), 0);

    const auto next_port = free_loopback_port();
    HostProcess next(data, next_port);
    ASSERT_TRUE(next.wait_for(is_ready));
    EXPECT_EQ(greet_and_ping(next_port, kept), std::nullopt);
    const auto refused = greet_and_ping(next_port, removed);
    ASSERT_TRUE(refused.has_value()) << "the removed phone came back";
    EXPECT_EQ(PhoneClient::tag_of(*refused), "error") << *refused;
    EXPECT_EQ(next.finish(), 0);
    fs::remove_all(root);
}

}  // namespace
}  // namespace mirovane::e2e
