#pragma once
// Whether the desktop firewall lets phones reach the server. Linux has no per-program
// firewall rule for this to check, so there the probe answers nothing and the flag stays
// true; the logic runs the same everywhere so it can be tested with a fake probe.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirovane {

// Process-wide; true until a check answers "blocked". Read by the page's status.
extern std::atomic<bool> firewall_ok;

// Runs the check script and returns its standard output; none when it cannot run.
using FirewallProbe = std::function<std::optional<std::string>()>;

// Sleeps for the given time; false asks the loop to stop (tests).
using FirewallSleeper = std::function<bool(std::chrono::seconds)>;

inline constexpr std::chrono::seconds kFirewallWatchInterval{60};
inline constexpr std::chrono::seconds kFirewallRecheckInterval{5};
inline constexpr int kFirewallRechecks = 6;

// The failure the page's repair answers on Linux.
inline constexpr std::string_view kFirewallRepairUnavailable = "The firewall repair is not available on Linux.";

// "ok" -> true, "blocked" -> false, after lossy UTF-8 decoding and trimming; anything
// else leaves the flag as it is.
std::optional<bool> parse_firewall_answer(std::string_view output);

// One check: updates `flag` when the probe answers exactly "ok" or "blocked".
void check_firewall(const FirewallProbe& probe, std::atomic<bool>& flag = firewall_ok);

// Checks at once, then every 60 s, until the sleeper says stop (never, in production).
void firewall_watch(const FirewallProbe& probe, const FirewallSleeper& sleep, std::atomic<bool>& flag = firewall_ok);

// After a repair: up to six rounds of a 5 s pause and a check, stopping once the flag is
// true. Returns the number of checks run.
int firewall_recheck(const FirewallProbe& probe, const FirewallSleeper& sleep, std::atomic<bool>& flag = firewall_ok);

// The probe of this platform: on Linux it answers nothing.
FirewallProbe system_firewall_probe();

// Starts the watcher thread where there is a firewall to watch (setup does this first of
// all its services); on Linux there is none and no thread starts.
void start_firewall_watcher();

}  // namespace mirovane
