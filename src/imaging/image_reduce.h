#pragma once
// What reading an image down to icon size may cost, and the averaging every reader shares.
// The budget is checked against the image's header before any pixel is decoded (the
// pixels the decoder would go through and the memory it would hold), and the time is
// checked while it decodes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace mirovane::imaging {

// Where an image's bytes come from: up to `n` bytes into `out`, fewer only at the end of
// the image; -1 when they cannot be read.
struct ImageSource {
    long (*read)(void* context, std::uint8_t* out, std::size_t n);
    void* context;
};

struct DecodeBudget {
    // Pixels of the image that decoding goes through, however few it keeps: 8192 × 8192,
    // about a second of one core for the slowest layout read here.
    std::uint64_t pixels = std::uint64_t{1} << 26;
    // Memory the decoder holds at once.
    std::uint64_t bytes = std::uint64_t{32} << 20;
    // Processor time of the decoding thread, on its own clock, past which decoding stops
    // however far it got: the work a decode may do, whatever else runs on the machine.
    std::chrono::nanoseconds cpu_deadline = std::chrono::nanoseconds::max();

    // A budget whose processor time runs from now, on the calling thread.
    static DecodeBudget with_cpu(std::chrono::nanoseconds allowance);
    // Only on the thread that made the budget.
    bool out_of_time() const;
};

// Processor time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time();

enum class DecodeFailure {
    Unreadable,  // not an image this reader can read
    OverBudget,  // it would take more than the budget: refused, mostly before decoding
    OutOfTime,   // its processor time ran out first
};

struct ReducedImage {
    int width = 0;
    int height = 0;
    int factor = 1;                  // each pixel stands for about factor × factor of the image's
    std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

using Reduced = std::variant<ReducedImage, DecodeFailure>;

// Sums of k × k boxes of an image, colours weighted by alpha so that clear pixels lend
// nothing to their neighbours; fed row by row in any order.
class BoxAverage {
public:
    // k is the smallest whole factor that brings both sides to at most `most`.
    BoxAverage(std::uint32_t width, std::uint32_t height, int most);

    // `count` RGBA pixels of row y, at x, x + step, x + 2·step...
    void add_row(std::uint32_t y, std::uint32_t x, std::uint32_t step, std::uint32_t count, const std::uint8_t* rgba);
    ReducedImage result() const;

    std::uint32_t factor() const { return factor_; }
    // What the sums hold, in bytes, for a budget before they are made.
    static std::uint64_t memory(std::uint32_t width, std::uint32_t height, int most);

private:
    std::uint32_t factor_ = 1;
    int out_width_ = 0, out_height_ = 0;
    std::vector<std::uint64_t> sums_;  // per box: a, r·a, g·a, b·a, pixel count
};

}  // namespace mirovane::imaging
