// The helper killed at random moments while phones pair, greet and are removed: what it
// acknowledged survives, and nothing an interrupted save left behind outlives the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <list>
#include <random>
#include <regex>
#include <thread>

#include "host_process.h"
#include "phone_steps.h"
#include "replies.h"
#include "state/device_store.h"
#include "support/phone_client.h"
#include "support/read_file.h"

namespace mirovane::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A temporary of an interrupted save of either file ("<name>.tmp-" and six letters or
// digits), or one as earlier versions named it.
bool is_save_temporary(const std::string& name) {
    static const std::regex pattern(R"((devices\.v2\.json|identity\.key)\.(tmp-)?[A-Za-z0-9]{6})");
    return std::regex_match(name, pattern);
}

std::vector<std::string> save_temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (is_save_temporary(it->path().filename().string())) found.push_back(it->path().filename().string());
    return found;
}

struct Phones {
    std::list<PhoneClient> paired;   // told "paired", no removal acknowledged
    std::list<PhoneClient> removed;  // removal acknowledged
};

// Pairs, greets and removes phones until the host is gone; records only what the host
// acknowledged. Anything that fails means the host died.
void churn(HostProcess& host, std::uint16_t port, Phones& phones, int round, const std::atomic<bool>& killed) {
    try {
        for (int step = 0; !killed; ++step) {
            PhoneClient phone("Phone " + std::to_string(round) + "." + std::to_string(step));
            const json status = host.command("status");
            if (!status.contains("ok")) return;
            PhoneSocket socket(port);
            socket.send(phone.pake1(status["ok"]["code"].get<std::string>()));
            auto pake2 = socket.receive();
            if (tag_of(pake2) != "pake2") return;
            auto pake3 = phone.pake3(*pake2);
            if (!pake3.ok()) return;
            socket.send(*pake3);
            if (tag_of(socket.receive()) != "waiting") return;
            const json pending = host.command("status");
            if (!pending.contains("ok") || pending["ok"]["pending"].empty()) return;
            host.command("answer_pair", {{"id", pending["ok"]["pending"][0]["id"]}, {"allow", true}});
            auto paired = socket.receive();
            if (!paired || !phone.paired(*paired).ok()) return;
            phones.paired.push_back(std::move(phone));

            if (greet_and_ping(port, phones.paired.front())) return;
            if (phones.paired.size() > 3) {
                PhoneClient& oldest = phones.paired.front();
                const json answer = host.command("remove_device", {{"id", oldest.device_id()}});
                // Unacknowledged: it may be gone or not, so it is checked neither way.
                if (answer.value("ok", json("missing")) != nullptr) {
                    phones.paired.pop_front();
                    return;
                }
                phones.removed.splice(phones.removed.end(), phones.paired, phones.paired.begin());
            }
        }
    } catch (const std::exception&) {
        // The connection broke as the host died.
    }
}

TEST(Durability, KilledDuringSavesLosesNothingItAcknowledged) {
    ::signal(SIGPIPE, SIG_IGN);  // commands written after the kill
    const fs::path root = fs::temp_directory_path() / ("mirovane_durability_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path data = root / "data";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kill_after_ms(0, 60);

    Phones phones;
    int left_by_kills = 0;
    constexpr int kRounds = 10;
    for (int round = 0; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            // What the kill left: the device file parses whole.
            const std::string text = test::read_file(data / "devices.v2.json");
            if (!phones.paired.empty() || fs::exists(data / "devices.v2.json")) {
                ASSERT_TRUE(parse_devices(text).ok()) << text;
            }
            left_by_kills += static_cast<int>(save_temporaries(data).size());
            // As a kill in the middle of either save would leave them.
            std::ofstream(data / "devices.v2.json.tmp-k1LLed") << "{\n  \"devi";
            std::ofstream(data / "identity.key.tmp-k1LLed") << "0123456789abcdef";
            std::ofstream(data / "devices.v2.json.k1LLed") << "{\n  \"devi";
        }
        const std::uint16_t port = free_loopback_port();
        HostProcess host(data, port);
        ASSERT_TRUE(host.wait_for([](const json& j) { return j.value("event", "") == "ready"; }));
        EXPECT_EQ(save_temporaries(data), std::vector<std::string>{});

        for (PhoneClient& phone : phones.paired) {
            EXPECT_EQ(greet_and_ping(port, phone), std::nullopt) << phone.name() << " no longer greets";
        }
        for (PhoneClient& phone : phones.removed) {
            auto refused = greet_and_ping(port, phone);
            ASSERT_TRUE(refused.has_value()) << phone.name() << " came back";
            EXPECT_EQ(PhoneClient::tag_of(*refused), "error") << *refused;
        }
        if (round == kRounds) break;

        std::atomic<bool> killed{false};
        std::thread worker([&] { churn(host, port, phones, round, killed); });
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(rng)));  // a random moment
        killed = true;
        ::kill(host.pid(), SIGKILL);
        worker.join();
    }
    std::cout << "rounds " << kRounds << ", phones paired " << phones.paired.size() + phones.removed.size()
              << ", removals " << phones.removed.size() << ", temporaries left by kills " << left_by_kills << "\n";
    EXPECT_FALSE(phones.paired.empty() && phones.removed.empty()) << "no pairing ever completed";
    fs::remove_all(root);
}

}  // namespace
}  // namespace mirovane::e2e
