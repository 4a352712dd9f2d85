#pragma once
// A phone paired earlier with the test host: the fixture keeps the helper's key file and
// device list in a folder of its own, starts the host with a test's environment, greets
// over the WebSocket and reads sealed replies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "host_process.h"
#include "paired_phone.h"
#include "support/phone_client.h"
#include "support/poll.h"
#include "support/read_file.h"

namespace mirovane::e2e {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

using test::read_file;

// Waits for a file to hold `expected`, as a child process writes it.
inline bool file_becomes(const fs::path& path, const std::string& expected, std::chrono::milliseconds limit = 10s) {
    return test::poll_until([&] { return read_file(path) == expected; }, limit);
}

class LinuxControl : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mirovane_linux_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        ASSERT_TRUE(pair_beforehand(dir_ / "data", phone_));
    }
    void TearDown() override {
        if (HasFailure() && host_) std::fprintf(stderr, "host's standard error:\n%s\n", host_->stderr_text().c_str());
        host_.reset();
        fs::remove_all(dir_);
    }

    void start(std::vector<std::string> env, std::vector<std::string> args = {"--desktop", "linux"}) {
        port_ = free_loopback_port();
        env.insert(env.end(), {"DISPLAY", "XDG_CURRENT_DESKTOP"});
        host_ = std::make_unique<HostProcess>(dir_ / "data", port_, HostOptions{std::move(args), std::move(env), true});
        ASSERT_TRUE(host_->wait_for([](const json& j) { return j.value("event", "") == "ready"; }));
    }

    // Greets and returns the first "now", which `now_where` also looks at first.
    json greet() {
        socket_ = std::make_unique<PhoneSocket>(port_);
        socket_->send(phone_.hello());
        auto ack = socket_->receive();
        EXPECT_TRUE(ack && phone_.hello_ack(*ack).ok());
        EXPECT_EQ(json::parse(next().value_or("{}"))["t"], "welcome");
        first_now_ = json::parse(next().value_or("{}"));
        return *first_now_;
    }

    // The next sealed message's inner text.
    std::optional<std::string> next() {
        auto text = socket_->receive();
        if (!text) return std::nullopt;
        auto inner = phone_.open(*text);
        if (!inner.ok()) return std::nullopt;
        return *inner;
    }

    // Reads until a "now" satisfies `match`; the watcher reads every 2 s while a phone
    // is connected, so it comes well within the limit.
    std::optional<json> now_where(const std::function<bool(const json&)>& match, std::chrono::seconds limit = 15s) {
        if (auto first = std::exchange(first_now_, std::nullopt); first && match(*first)) return first;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto text = next();
            if (!text) return std::nullopt;
            json message = json::parse(*text);
            if (message["t"] == "now" && match(message)) return message;
        }
        return std::nullopt;
    }

    // Sends a command and returns the first reply with tag `t` (a "now" may come first).
    json ask(const json& command, const std::string& t) {
        socket_->send(phone_.seal(command.dump()));
        for (int i = 0; i < 20; ++i) {
            auto text = next();
            if (!text) break;
            json message = json::parse(*text);
            if (message["t"] == t) return message;
        }
        return json();
    }

    // "open" and "url" are spaced 800 ms apart per session; "busy" is asked again.
    json ask_open(const json& command) {
        json reply;
        test::poll_until(
            [&] {
                reply = ask(command, "opened");
                return reply.value("why", json()) != "busy";
            },
            10s, 100ms);
        return reply;
    }

    fs::path dir_;
    std::uint16_t port_ = 0;
    PhoneClient phone_{"Pixel 8"};
    std::unique_ptr<HostProcess> host_;
    std::unique_ptr<PhoneSocket> socket_;
    std::optional<json> first_now_;  // the greeting's, not yet looked at
};

}  // namespace mirovane::e2e
