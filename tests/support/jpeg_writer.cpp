/*
 * Writes a one-colour JPEG with an all-ones quantisation table and no AC coefficients, so each
 * block is coded by its DC difference alone. The file goes SOI, optional APP14, DQT, SOF, DHT
 * tables, one or more scans, then EOI. Minimal Huffman tables are built from the DC values
 * actually used, and Bits packs the coded bits with 0xFF stuffing. Since the DC predictor starts
 * at 0 in each scan, only a component's first block carries its value; every later difference is
 * 0.
 */
#include "support/jpeg_writer.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace mirovane::test {

namespace {

// Entropy-coded bits, most significant first, a 0 after every 0xFF byte.
class Bits {
public:
    // Holds a reference: the output vector must outlive the Bits.
    explicit Bits(std::vector<std::uint8_t>& out) : out_(out) {}
    // Appends the low `count` bits of `bits`, highest first; put(0b1010, 4) adds 1, 0, 1, 0.
    void put(std::uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((bits >> i) & 1));
            if (++filled_ == 8) flush_byte();
        }
    }
    // Pads the last byte with ones.
    void finish() {
        while (filled_ != 0) put(1, 1);
    }

private:
    // A 0 after each 0xFF byte keeps the decoder from taking coded data for a marker.
    void flush_byte() {
        out_.push_back(byte_);
        if (byte_ == 0xFF) out_.push_back(0);
        byte_ = 0;
        filled_ = 0;
    }
    std::vector<std::uint8_t>& out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

// The number of bits in |v|, which is JPEG's size category: -5 gives 3, 1016 gives 10, 0 gives 0.
int category(int v) {
    int c = 0;
    for (int a = std::abs(v); a > 0; a >>= 1) ++c;
    return c;
}

// The length field counts its own two bytes but not the marker, big-endian; a 65-byte body gives
// 00 43.
void marker(std::vector<std::uint8_t>& out, std::uint8_t code, const std::vector<std::uint8_t>& body) {
    const std::size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, code, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), body.begin(), body.end());
}

struct Component {
    std::uint8_t id;
    int h, v;
    int dc;  // 8 × (sample − 128): the average of a block with quantisation 1
};

}  // namespace

std::vector<std::uint8_t> jpeg_solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb,
                                     JpegLayout layout) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    // Clamped because the chroma formulas can leave 0–255. For example, 255 gives 1016 and 0 gives
    // -1024.
    auto dc = [](double sample) { return static_cast<int>(std::lround(8 * (std::clamp(sample, 0.0, 255.0) - 128))); };
    std::vector<Component> comps;
    if (layout.gray) {
        comps.push_back({1, 1, 1, dc(0.299 * r + 0.587 * g + 0.114 * b)});
    } else if (layout.cmyk) {
        // Inverted: 255 − ink, so the colour's own bytes stand for C, M and Y, and K at 153
        // takes each down to 60 %.
        for (std::uint8_t id = 1; id <= 4; ++id) comps.push_back({id, 1, 1, dc(id == 4 ? 153.0 : rgb[id - 1])});
    } else {
        // Y carries s × s blocks per MCU against one each for Cb and Cr.
        const int s = layout.luma_sampling;
        comps.push_back({1, s, s, dc(0.299 * r + 0.587 * g + 0.114 * b)});
        // Full-range BT.601 conversion, as JFIF uses.
        comps.push_back({2, 1, 1, dc(128 - 0.168736 * r - 0.331264 * g + 0.5 * b)});
        comps.push_back({3, 1, 1, dc(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)});
    }
    // Component 0 always has the largest sampling factors, because every other component uses 1 ×
    // 1.
    const int hmax = comps[0].h, vmax = comps[0].v;

    std::vector<std::uint8_t> out{0xFF, 0xD8};
    // The image editors' marker that says the four components are CMYK, untransformed.
    if (layout.cmyk) marker(out, 0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0});
    // First byte: 8-bit precision, table 0; then 64 entries of 1, 65 bytes in all.
    std::vector<std::uint8_t> quant{0};  // table 0, 8-bit, all ones
    quant.resize(65, 1);
    marker(out, 0xDB, quant);
    // Precision 8, then height and width as big-endian 16-bit, then the component count. Each
    // component follows as id, h<<4|v, and quantisation table 0.
    std::vector<std::uint8_t> frame{8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                                    static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
                                    static_cast<std::uint8_t>(comps.size())};
    for (const auto& c : comps) frame.insert(frame.end(), {c.id, static_cast<std::uint8_t>(c.h << 4 | c.v), 0});
    marker(out, layout.progressive ? 0xC2 : 0xC0, frame);

    // DC table: difference 0 as "0", each other category in use in four bits.
    std::set<int> used;
    // Zero DC values need no category, since they are coded as the 1-bit "0".
    for (const auto& c : comps)
        if (c.dc != 0) used.insert(category(c.dc));
    std::vector<int> others(used.begin(), used.end());
    // DC table 0 has one code of length 1 and others.size() codes of length 4. In canonical order
    // these are "0", then 1000, 1001 and so on, which is why code_dc writes 8 + index in four
    // bits. At most four components keep this within 1000–1111.
    std::vector<std::uint8_t> dc_table{0x00, 1, 0, 0, static_cast<std::uint8_t>(others.size())};
    dc_table.resize(1 + 16, 0);
    dc_table.push_back(0);
    for (int o : others) dc_table.push_back(static_cast<std::uint8_t>(o));
    marker(out, 0xC4, dc_table);
    // AC table: only the end of block, as "0".
    std::vector<std::uint8_t> ac_table{0x10, 1};
    ac_table.resize(1 + 16, 0);
    ac_table.push_back(0x00);
    // A DC-only progressive scan uses no AC table.
    if (!layout.progressive) marker(out, 0xC4, ac_table);

    // A negative difference is sent as diff + 2^c − 1: −1024 has category 11 and is sent as 1023
    // in 11 bits.
    auto code_dc = [&](Bits& bits, int diff) {
        if (diff == 0) return bits.put(0, 1);
        const int c = category(diff);
        const auto at = std::find(others.begin(), others.end(), c) - others.begin();
        bits.put(static_cast<std::uint32_t>(8 + at), 4);
        bits.put(static_cast<std::uint32_t>(diff > 0 ? diff : diff + (1 << c) - 1), c);
    };
    auto block = [&](Bits& bits, int diff) {
        code_dc(bits, diff);
        // Every AC coefficient is zero, so a baseline block ends right after its DC.
        if (!layout.progressive) bits.put(0, 1);  // end of block
    };
    // Each component uses DC table 0 and AC table 0. The spectral range is 0–63 for baseline and
    // 0–0 for a DC-first progressive scan, with approximation 0.
    auto scan_header = [&](const std::vector<const Component*>& in_scan) {
        std::vector<std::uint8_t> sos{static_cast<std::uint8_t>(in_scan.size())};
        for (const auto* c : in_scan) sos.insert(sos.end(), {c->id, 0x00});
        sos.insert(sos.end(), {0, static_cast<std::uint8_t>(layout.progressive ? 0 : 63), 0});
        marker(out, 0xDA, sos);
    };

    // A scan of a single component is always non-interleaved.
    const bool separate = layout.scan_per_component || comps.size() == 1;
    if (separate) {
        for (const auto& c : comps) {
            scan_header({&c});
            // Blocks cover the component's own size: a width of 100 with h 1 and hmax 2 gives 50
            // pixels, hence 7 blocks.
            const std::uint64_t across = ((width * std::uint64_t(c.h) + hmax - 1) / hmax + 7) / 8;
            const std::uint64_t down = ((height * std::uint64_t(c.v) + vmax - 1) / vmax + 7) / 8;
            Bits bits(out);
            for (std::uint64_t i = 0; i < across * down; ++i) block(bits, i == 0 ? c.dc : 0);
            bits.finish();
        }
    } else {
        std::vector<const Component*> all;
        for (const auto& c : comps) all.push_back(&c);
        // Counted in MCUs of 8·hmax by 8·vmax pixels: a width of 100 with hmax 2 gives 7 across.
        const std::uint64_t across = (width + 8 * hmax - 1) / (8 * hmax), down = (height + 8 * vmax - 1) / (8 * vmax);
        // A repeated first scan is only worth a warning to a decoder; each is a pass all the same.
        for (int scan = 0; scan < (layout.progressive ? layout.scans : 1); ++scan) {
            scan_header(all);
            Bits bits(out);
            for (std::uint64_t m = 0; m < across * down; ++m)
                for (const auto& c : comps)
                    for (int n = 0; n < c.h * c.v; ++n) block(bits, m == 0 && n == 0 ? c.dc : 0);
            bits.finish();
        }
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace mirovane::test
