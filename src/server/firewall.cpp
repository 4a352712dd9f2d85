#include "server/firewall.h"

#include "core/utf8.h"

#include "server/powershell.h"

namespace mirovane {

std::atomic<bool> firewall_ok{true};

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<bool> parse_firewall_answer(std::string_view output) {
    std::string text = to_valid_utf8(output);
    std::string_view t = text;
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    if (t == "ok") return true;
    if (t == "blocked") return false;
    return std::nullopt;
}

void check_firewall(const FirewallProbe& probe, std::atomic<bool>& flag) {
    auto output = probe();
    if (!output) return;
    if (auto answer = parse_firewall_answer(*output)) flag.store(*answer);
}

void firewall_watch(const FirewallProbe& probe, const FirewallSleeper& sleep, std::atomic<bool>& flag) {
    do {
        check_firewall(probe, flag);
    } while (sleep(kFirewallWatchInterval));
}

int firewall_recheck(const FirewallProbe& probe, const FirewallSleeper& sleep, std::atomic<bool>& flag) {
    int checks = 0;
    for (int round = 0; round < kFirewallRechecks; ++round) {
        if (!sleep(kFirewallRecheckInterval)) break;
        check_firewall(probe, flag);
        ++checks;
        if (flag.load()) break;
    }
    return checks;
}

FirewallProbe system_firewall_probe() {
    // No program firewall to ask here; the flag keeps its initial true.
    return [] { return std::optional<std::string>{}; };
}

void start_firewall_watcher() {
    // Linux has no program firewall rule for a check to read (the probe answers nothing), so
    // a watcher thread would only wake once a minute to change nothing.
}

}  // namespace mirovane
