#pragma once
// Byte arrays of the protocol and a buffer that wipes itself.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mirovane {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

// Overwrites with zeros in a way the compiler cannot drop.
void wipe(std::span<std::uint8_t> bytes) noexcept;

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A fixed-size secret (keys, scalars, agreement results) wiped when it goes out of scope.
template <std::size_t N>
class Secret {
public:
    Secret() { bytes_.fill(0); }
    explicit Secret(const std::array<std::uint8_t, N>& b) : bytes_(b) {}
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { wipe(bytes_); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<std::uint8_t, N> span() { return bytes_; }
    std::span<const std::uint8_t, N> span() const { return bytes_; }
    std::array<std::uint8_t, N>& array() { return bytes_; }
    const std::array<std::uint8_t, N>& array() const { return bytes_; }

private:
    std::array<std::uint8_t, N> bytes_;
};

// A variable-size secret buffer (a plaintext command, a joined key input) wiped on drop.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
    SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) {}
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) { wipe(bytes_); bytes_ = std::move(o.bytes_); }
        return *this;
    }
    ~SecretBytes() { wipe(bytes_); }
    std::vector<std::uint8_t>& vec() { return bytes_; }
    const std::vector<std::uint8_t>& vec() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace mirovane
