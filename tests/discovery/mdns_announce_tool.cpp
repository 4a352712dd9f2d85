// Runs the responder for the namespace test: announces NAME at IP, withdraws it when a
// line "withdraw" arrives on stdin, and exits at end of input.
#include <cstdio>
#include <iostream>
#include <string>

#include "discovery/announce.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s NAME IP\n", argv[0]);
        return 2;
    }
    auto d = mirovane::announce_service(mirovane::HostInfo{argv[1], argv[2], 47821});
    if (!d) {
        std::fprintf(stderr, "network discovery unavailable: %s\n", d.error().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "withdraw") {
            auto ok = d->withdraw();
            std::printf("%s\n", ok ? "withdrawn" : ok.error().c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
