#pragma once
// Records what the input worker asked for and can be told to fail. Starts with the cursor
// at (100, 100) on a 1920 x 1080 screen and a small US layout: the letters a to z (upper
// case with the shift byte set), the digits, '!' (shifted 1) and space, with their usual
// scan codes. Layout keys follow the system's per-UTF-16-unit lookup (key with shift byte,
// then scan code) and its three failures.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_injector.h"

namespace mirovane {

class FakeInputInjector : public InputInjector {
public:
    FakeInputInjector() {
        const char* letters = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
        for (std::uint32_t i = 0; i < 35; ++i) {
            char c = letters[i];
            if (c == '\0') continue;
            std::uint32_t vk_code = static_cast<std::uint32_t>(c - 'a' + 'A');
            layout[static_cast<char16_t>(c)] = static_cast<std::int32_t>(vk_code);
            layout[static_cast<char16_t>(c - 'a' + 'A')] = static_cast<std::int32_t>(vk_code | 0x100);
            scans[vk_code] = 0x10 + i;
        }
        for (std::uint32_t d = 0; d < 10; ++d) {
            layout[static_cast<char16_t>('0' + d)] = static_cast<std::int32_t>('0' + d);
            scans['0' + d] = d == 0 ? 0x0B : 0x01 + d;
        }
        layout[u'!'] = '1' | 0x100;
        layout[u' '] = vk::kSpace;
        scans[vk::kSpace] = 0x39;
    }

    PointerMotion pointer_motion() const override { return motion; }
    std::optional<CursorPos> cursor_pos() override {
        if (fail_cursor_read) return std::nullopt;
        return cursor;
    }
    VirtualScreen virtual_screen() override { return screen; }
    bool set_cursor_pos(CursorPos p) override {
        if (fail_set_cursor) return false;
        cursor = p;
        moves.push_back(p);
        journal.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
        return true;
    }
    // With `motion` Relative: each move as asked (the desktop would clamp it).
    InjectOutcome move_cursor_relative(std::int32_t dx, std::int32_t dy) override {
        if (fail_set_cursor) return InjectionError{InjectionError::Kind::Simulate, kCursorMoveFailed};
        journal.push_back("move by " + std::to_string(dx) + "," + std::to_string(dy));
        return std::nullopt;
    }
    InjectOutcome send_input(std::span<const InjectedEvent> events) override {
        std::vector<InjectedEvent> batch(events.begin(), events.end());
        bool rejected = reject && reject(batch);
        journal.push_back((rejected ? "rejected " : "send ") + std::to_string(batch.size()));
        if (rejected) return rejection;
        sends.push_back(std::move(batch));
        return std::nullopt;
    }
    std::variant<std::vector<std::uint16_t>, InjectionError> layout_keys(char32_t c) override {
        std::vector<char16_t> units;
        if (c < 0x10000) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        std::vector<std::uint16_t> out;
        for (char16_t u : units) {
            auto key = layout.find(u);
            if (key == layout.end()) return InjectionError{InjectionError::Kind::InvalidInput, kNoKeyForChar};
            // The shift byte does not change the scan code, and no Shift is pressed.
            auto scan = scans.find(static_cast<std::uint32_t>(key->second) & 0xFF);
            std::uint32_t sc = scan == scans.end() ? 0 : scan->second;
            if (sc > 0xFFFF) return InjectionError{InjectionError::Kind::InvalidInput, kScanCodeTooBig};
            if (sc == 0) return InjectionError{InjectionError::Kind::Mapping, kNoScanCode};
            out.push_back(static_cast<std::uint16_t>(sc));
        }
        return out;
    }

    // Every event of every accepted call, in order.
    std::vector<InjectedEvent> all_events() const {
        std::vector<InjectedEvent> out;
        for (const auto& b : sends) out.insert(out.end(), b.begin(), b.end());
        return out;
    }

    PointerMotion motion = PointerMotion::Absolute;
    CursorPos cursor{100, 100};
    VirtualScreen screen{0, 0, 1920, 1080};
    bool fail_cursor_read = false;
    bool fail_set_cursor = false;
    // A call for which this returns true inserts nothing.
    std::function<bool(const std::vector<InjectedEvent>&)> reject;
    // What a rejected call reports.
    InjectionError rejection{InjectionError::Kind::Simulate, kEventsBlocked};
    std::map<char16_t, std::int32_t> layout;       // unit -> key | shift byte << 8
    std::map<std::uint32_t, std::uint32_t> scans;  // key -> scan code

    std::vector<CursorPos> moves;
    std::vector<std::vector<InjectedEvent>> sends;  // accepted calls
    std::vector<std::string> journal;  // "move x,y", "move by dx,dy", "send n", "rejected n"
};

}  // namespace mirovane
