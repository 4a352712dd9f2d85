// Runs the responder for the namespace tests: announces NAME at IP, prints "ready", then
// follows COMMAND_FILE, in which each appended line is a command: "withdraw" and "renew"
// (what the Wi-Fi switch does), "quit" (the goodbyes of the exit path, then the end).
// Ends by itself after a minute.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "discovery/announce.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s NAME IP COMMAND_FILE\n", argv[0]);
        return 2;
    }
    auto d = mirovane::announce_service(mirovane::HostInfo{argv[1], argv[2], 47821});
    if (!d) {
        std::fprintf(stderr, "network discovery unavailable: %s\n", d.error().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::ifstream commands;
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        if (!commands.is_open()) commands.open(argv[3]);
        char c;
        while (commands.is_open() && commands.get(c)) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "withdraw" || line == "renew") {
                auto ok = line == "withdraw" ? d->withdraw() : d->renew();
                std::printf("%s\n", ok ? (line + " done").c_str() : ok.error().c_str());
            } else if (line == "quit") {
                d->daemon->withdraw_all();
                std::printf("quit done\n");
                return 0;
            }
            std::fflush(stdout);
            line.clear();
        }
        commands.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
