#include "state/random.h"

#include <sodium.h>

#include <chrono>

#include "core/panic.h"

namespace mirovane {

void fill_random(std::span<std::uint8_t> out) {
    // libsodium draws from the kernel's generator (getrandom); init is idempotent.
    static const bool ready = sodium_init() >= 0;
    if (!ready) panic("the system random source is unavailable");
    randombytes_buf(out.data(), out.size());
}

std::string generate_code(const RandomFill& fill) {
    std::uint8_t bytes[6];
    fill(bytes);
    std::string code;
    // 256 is a multiple of 32, so the low five bits are uniform.
    for (std::uint8_t b : bytes) code += kCodeAlphabet[b & 31];
    return code;
}

std::string random_hex(std::size_t n, const RandomFill& fill) {
    std::vector<std::uint8_t> bytes(n);
    fill(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}


}  // namespace mirovane
