#include "platform/linux/x11/x11_borrowed_keys.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/input_injector.h"
#include "platform/linux/x11/input_x11.h"
#include "platform/linux/x11/x11_connection.h"
#include "core/shutdown.h"

namespace mirovane::x11 {
namespace {

constexpr const char* kListName = "_MIROVANE_BORROWED_KEYCODES";
constexpr const char* kOwnerName = "_MIROVANE_KEYCODE_OWNER";
constexpr std::uint32_t kNoSymbol = 0;
// Entries one owner may append before its part of the list is rewritten to its current
// bindings: a long session typing many different characters keeps the list short.
constexpr std::size_t kMaxListed = 64;

struct Entry {
    xcb_window_t owner;
    xcb_keycode_t code;
    std::uint32_t keysym;
};

// What this process has borrowed, per display, for the exit step. Once the step has run,
// nothing more is borrowed: a binding made after it would outlive the process.
struct Lenders {
    std::mutex mutex;
    bool closed = false;
    std::map<std::string, std::vector<xcb_window_t>> owners;
    std::set<std::string> steps;  // displays whose exit step is registered
};

Lenders& lenders() {
    static auto* l = new Lenders;  // never destroyed: the exit step may run during exit
    return *l;
}

void give_back_everything(const std::string& display) {
    std::vector<xcb_window_t> owners;
    {
        auto& l = lenders();
        std::lock_guard lock(l.mutex);
        l.closed = true;
        owners = l.owners[display];
    }
    auto d = connect(display);
    if (d) reclaim_keycodes(d->conn.get(), d->root, owners);
}

std::vector<Entry> read_entries(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list) {
    auto r = reply(c, xcb_get_property_reply, xcb_get_property(c, 0, root, list, XCB_ATOM_CARDINAL, 0, 1u << 20));
    std::vector<Entry> out;
    if (!r || r->format != 32) return out;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    std::size_t n = static_cast<std::size_t>(xcb_get_property_value_length(r.get())) / 4;
    for (std::size_t i = 0; i + 2 < n; i += 3) {
        if (v[i + 1] <= 255) out.push_back({v[i], static_cast<xcb_keycode_t>(v[i + 1]), v[i + 2]});
    }
    return out;
}

// Owners whose window still exists and still carries the owner mark (a window id may be
// reused by another client once its owner is gone).
std::set<xcb_window_t> live_owners(xcb_connection_t* c, const std::vector<Entry>& entries, xcb_atom_t mark) {
    std::vector<std::pair<xcb_window_t, xcb_get_property_cookie_t>> asks;
    for (const Entry& e : entries) {
        if (std::none_of(asks.begin(), asks.end(), [&](const auto& a) { return a.first == e.owner; }))
            asks.emplace_back(e.owner, xcb_get_property(c, 0, e.owner, mark, XCB_ATOM_CARDINAL, 0, 1));
    }
    std::set<xcb_window_t> live;
    for (const auto& [owner, cookie] : asks) {
        auto r = reply(c, xcb_get_property_reply, cookie);
        if (r && r->format == 32 && xcb_get_property_value_length(r.get()) == 4) live.insert(owner);
    }
    return live;
}

}  // namespace

void reclaim_keycodes(xcb_connection_t* c, xcb_window_t root, std::span<const xcb_window_t> owners) {
    xcb_atom_t list = intern(c, kListName), mark = intern(c, kOwnerName);
    if (!list || !mark || read_entries(c, root, list).empty()) return;

    xcb_grab_server(c);
    std::vector<Entry> entries = read_entries(c, root, list);
    std::set<xcb_window_t> live = live_owners(c, entries, mark);
    std::vector<Entry> kept, gone;
    for (const Entry& e : entries) {
        bool ours = std::find(owners.begin(), owners.end(), e.owner) != owners.end();
        (ours || !live.count(e.owner) ? gone : kept).push_back(e);
    }

    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_keycode_t first = setup->min_keycode;
    auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    auto map = reply(c, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(c, first, count));
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int width = map->keysyms_per_keycode;
        std::set<xcb_keycode_t> reset;
        for (const Entry& e : gone) {
            bool still_lent = std::any_of(kept.begin(), kept.end(), [&](const Entry& k) { return k.code == e.code; });
            if (still_lent || reset.count(e.code) || e.code < first || e.keysym == kNoSymbol) continue;
            const xcb_keysym_t* row = syms + static_cast<std::ptrdiff_t>(e.code - first) * width;
            bool marked = width > 0 && row[0] == e.keysym &&
                          std::all_of(row, row + width, [&](xcb_keysym_t s) { return s == e.keysym || s == kNoSymbol; });
            if (!marked) continue;
            xcb_change_keyboard_mapping(c, 1, e.code, 1, &kNoSymbol);
            reset.insert(e.code);
        }
    }

    if (kept.empty()) {
        xcb_delete_property(c, root, list);
    } else {
        std::vector<std::uint32_t> values;
        for (const Entry& e : kept) values.insert(values.end(), {e.owner, e.code, e.keysym});
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, list, XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
    }
    xcb_ungrab_server(c);
    round_trip(c);
}

KeyLender::KeyLender(xcb_connection_t* c, xcb_window_t root, std::string display)
    : c_(c), root_(root), display_(std::move(display)) {}

bool KeyLender::make_owner() {
    xcb_atom_t mark = intern(c_, kOwnerName);
    list_atom_ = intern(c_, kListName);
    if (!mark || !list_atom_) return false;
    xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, 0, w, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, mark, XCB_ATOM_CARDINAL, 32, 1, &pid);
    owner_ = w;
    lenders().owners[display_].push_back(w);
    return true;
}

KeyLender::Bound KeyLender::bind(xcb_keycode_t code, std::uint32_t keysym) {
    auto& l = lenders();
    std::lock_guard lock(l.mutex);
    if (l.closed) return Bound::Stopping;
    if (!owner_ && !make_owner()) return Bound::Failed;
    // The entry goes in first: a crash between the two leaves only a harmless entry.
    if (listed_.emplace(code, keysym).second) {
        std::uint32_t entry[3] = {owner_, code, keysym};
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, root_, list_atom_, XCB_ATOM_CARDINAL, 32, 3, entry);
    }
    std::uint32_t syms[2] = {keysym, keysym};
    xcb_change_keyboard_mapping(c_, 1, code, 2, syms);
    current_[code] = keysym;
    if (listed_.size() > kMaxListed) compact();
    if (l.steps.insert(display_).second) {
        on_shutdown("give back borrowed X keycodes", [display = display_] { give_back_everything(display); });
    }
    // Handled before the lock goes, so the exit step, which takes it first, sees the binding.
    return round_trip(c_) ? Bound::Yes : Bound::Failed;
}

void KeyLender::compact() {
    xcb_grab_server(c_);
    std::vector<std::uint32_t> values;
    for (const Entry& e : read_entries(c_, root_, list_atom_)) {
        if (e.owner != owner_) values.insert(values.end(), {e.owner, e.code, e.keysym});
    }
    listed_.clear();
    for (const auto& [code, keysym] : current_) {
        values.insert(values.end(), {owner_, code, keysym});
        listed_.emplace(code, keysym);
    }
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, list_atom_, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
    xcb_ungrab_server(c_);
}

void KeyLender::give_back() {
    if (!owner_) return;
    xcb_window_t owner = owner_;
    reclaim_keycodes(c_, root_, std::span<const xcb_window_t>(&owner, 1));
    xcb_destroy_window(c_, owner);
    xcb_flush(c_);
    auto& l = lenders();
    std::lock_guard lock(l.mutex);
    std::erase(l.owners[display_], owner);
    owner_ = 0;
    listed_.clear();
    current_.clear();
}

}  // namespace mirovane::x11

namespace mirovane {

void reclaim_x11_keycodes(const char* display) {
    auto d = x11::connect(display ? display : "");
    if (d) x11::reclaim_keycodes(d->conn.get(), d->root, {});
}

}  // namespace mirovane
