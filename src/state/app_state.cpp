/*
 * Implements AppState. Its methods lock mutex_ and work on fields_, while the *_locked helpers
 * expect the caller to hold the lock. The pairing code expires lazily: each read checks its age
 * and replaces it, so no timer is needed. Device list changes are made on a copy, saved to the
 * device file and only then swapped in. Pair requests carry a one-shot reply sender, and removed
 * requests are destroyed after the lock is released.
 */
#include "state/app_state.h"

#include <algorithm>

#include "core/utf8.h"
#include "state/random.h"

namespace mirovane {

namespace {

// Returns the first element whose id equals `id`, or end() when none does; it serves both the
// device and pending lists.
template <class List>
auto find_id(List& list, std::string_view id) {
    return std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == id; });
}

}  // namespace

// This environment is the constructor's default: the steady clock times code expiry, unix_now
// stamps last_seen, and fill_random feeds codes and ids.
StateEnv StateEnv::system() {
    return StateEnv{
        [] { return std::chrono::steady_clock::now(); },
        [] { return mirovane::unix_now(); },
        fill_random,
    };
}

AppState::AppState(std::filesystem::path devices_path, std::vector<Device> devices, StateEnv env)
    : devices_path_(std::move(devices_path)),
      env_(std::move(env)),
      changed_(make_watch<std::uint64_t>(0).first) {
    fields_.code = generate_code();
    fields_.code_created = env_.monotonic_now();
    fields_.devices = std::move(devices);
}

std::string AppState::generate_code() { return mirovane::generate_code(env_.random_bytes); }

// A new code restarts both its age and its attempt count; mutex_ must be held.
void AppState::replace_code_locked() {
    fields_.code = generate_code();
    fields_.code_created = env_.monotonic_now();
    fields_.attempts = 0;
}

void AppState::refresh_code_locked() {
    auto elapsed = env_.monotonic_now() - fields_.code_created;
    // A clock that reads earlier than the code's creation counts as no time passed.
    if (elapsed.count() < 0) return;
    // Whole seconds are compared, so with a 300 s lifetime the code survives at 299.9 s (truncated
    // to 299) and is replaced from 300 s on.
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >= std::int64_t(kCodeTtlSecs))
        replace_code_locked();
}

std::string AppState::take_code() {
    std::lock_guard lock(mutex_);
    refresh_code_locked();
    std::string code = fields_.code;
    // The attempt is counted before returning: the fifth caller still gets the old code but
    // retires it, so the sixth gets a fresh one.
    if (++fields_.attempts >= kCodeMaxAttempts) replace_code_locked();
    return code;
}

std::string AppState::current_code() {
    std::lock_guard lock(mutex_);
    refresh_code_locked();
    return fields_.code;
}

void AppState::new_code() {
    std::lock_guard lock(mutex_);
    replace_code_locked();
}

// The id and the reply channel are made before locking, so this method calls the random source
// outside mutex_. The name is cut with first_chars to kMaxNameChars.
std::pair<std::string, OneshotReceiver<bool>> AppState::add_pending(std::string_view name) {
    auto [tx, rx] = make_oneshot<bool>();
    std::string id = mirovane::random_hex(6, env_.random_bytes);
    PendingPair request{std::move(tx), id, first_chars(name, kMaxNameChars)};
    std::lock_guard lock(mutex_);
    fields_.pending.push_back(std::move(request));
    return {std::move(id), std::move(rx)};
}

std::optional<std::string> AppState::pending_name(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = find_id(fields_.pending, id);
    if (it == fields_.pending.end()) return std::nullopt;
    return it->name;
}

std::vector<PendingPair> AppState::take_pending_locked(std::string_view id) {
    std::vector<PendingPair> removed;
    auto& p = fields_.pending;
    // stable_partition keeps the other requests in order at the front and gathers every request
    // with this id at the back, where they are moved into the result and erased.
    auto keep = std::stable_partition(p.begin(), p.end(), [&](const PendingPair& r) { return r.id != id; });
    std::move(keep, p.end(), std::back_inserter(removed));
    p.erase(keep, p.end());
    return removed;
}

void AppState::remove_pending(std::string_view id) {
    std::vector<PendingPair> removed;  // dropped outside the lock: closing wakes receivers
    std::lock_guard lock(mutex_);
    removed = take_pending_locked(id);
}

bool AppState::answer_pending(std::string_view id, bool allow) {
    std::vector<PendingPair> removed;  // dropped outside the lock: closing wakes receivers
    std::lock_guard lock(mutex_);
    auto& p = fields_.pending;
    auto it = find_id(p, id);
    if (it == p.end()) return false;
    bool delivered = false;
    // When the reply is already gone, nothing is sent and false is returned, yet the request is
    // still removed below.
    if (it->reply) {
        auto reply = std::move(*it->reply);
        it->reply.reset();
        // False once the session has stopped waiting: it has settled on its own answer.
        delivered = reply.send(allow);
    }
    removed = take_pending_locked(id);
    return delivered;
}

Result<Device> AppState::add_device(std::string_view name, std::string_view pk) {
    // The id and timestamp are made before locking. An existing entry with the same public key is
    // dropped, so re-pairing a phone leaves one entry with a new id. The pairing code is replaced
    // only once the save has succeeded.
    Device device{mirovane::random_hex(8, env_.random_bytes), first_chars(name, kMaxNameChars), std::string(pk),
                  env_.unix_now()};
    std::lock_guard lock(mutex_);
    std::vector<Device> next = fields_.devices;
    std::erase_if(next, [&](const Device& d) { return d.pk == device.pk; });
    next.push_back(device);
    if (auto saved = save_devices(devices_path_, next); !saved) return err(saved.error());
    fields_.devices = std::move(next);
    replace_code_locked();
    return device;
}

std::optional<Device> AppState::find_device(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = find_id(fields_.devices, id);
    if (it == fields_.devices.end()) return std::nullopt;
    return *it;
}

bool AppState::is_paired(std::string_view id) {
    std::lock_guard lock(mutex_);
    return find_id(fields_.devices, id) != fields_.devices.end();
}

void AppState::touch_device(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = find_id(fields_.devices, id);
    // An unknown id changes nothing, but the file is still rewritten.
    if (it != fields_.devices.end()) it->last_seen = env_.unix_now();
    // Nothing waits on a last-seen time: a failed save is caught up by the next one.
    (void)save_devices(devices_path_, fields_.devices);
}

Result<void> AppState::forget_device(std::string_view id) {
    {
        std::lock_guard lock(mutex_);
        std::vector<Device> next = fields_.devices;
        std::erase_if(next, [&](const Device& d) { return d.id == id; });
        if (auto saved = save_devices(devices_path_, next); !saved) return saved;
        fields_.devices = std::move(next);
        // The phone's live entry is dropped too, so snapshot no longer lists it as connected; a
        // failed save returns before either change.
        if (auto it = fields_.live.find(std::string(id)); it != fields_.live.end()) fields_.live.erase(it);
    }
    // After the lock: a woken session that asks is_paired already sees the device gone.
    changed_.send_modify([](std::uint64_t& v) { ++v; });
    return {};
}

LiveToken AppState::new_live_token() {
    std::lock_guard lock(mutex_);
    // Tokens run 1, 2, 3 and so on under the lock, so concurrent sessions get different tokens.
    return next_token_++;
}

void AppState::set_live(std::string_view id, std::string_view via, LiveToken owner) {
    std::lock_guard lock(mutex_);
    // Overwrites any entry for this phone, so the newest session becomes its owner and an older
    // session's clear_live then leaves it in place.
    fields_.live[std::string(id)] = StateFields::Live{std::string(via), owner};
}

void AppState::clear_live(std::string_view id, LiveToken owner) {
    std::lock_guard lock(mutex_);
    auto it = fields_.live.find(std::string(id));
    if (it != fields_.live.end() && it->second.owner == owner) fields_.live.erase(it);
}

bool AppState::is_enabled() {
    std::lock_guard lock(mutex_);
    return fields_.enabled;
}
void AppState::set_enabled(bool on) {
    std::lock_guard lock(mutex_);
    fields_.enabled = on;
}
bool AppState::is_wifi_enabled() {
    std::lock_guard lock(mutex_);
    return fields_.wifi_enabled;
}
void AppState::set_wifi_enabled(bool on) {
    std::lock_guard lock(mutex_);
    fields_.wifi_enabled = on;
}
bool AppState::is_ble_enabled() {
    std::lock_guard lock(mutex_);
    return fields_.ble_enabled;
}
void AppState::set_ble_enabled(bool on) {
    std::lock_guard lock(mutex_);
    fields_.ble_enabled = on;
}
bool AppState::is_apps_enabled() {
    std::lock_guard lock(mutex_);
    return fields_.apps_enabled;
}
void AppState::set_apps_enabled(bool on) {
    std::lock_guard lock(mutex_);
    fields_.apps_enabled = on;
}
void AppState::set_ble_status(std::string_view status) {
    std::lock_guard lock(mutex_);
    fields_.ble_status = std::string(status);
}

StateSnapshot AppState::snapshot() {
    std::lock_guard lock(mutex_);
    refresh_code_locked();
    StateSnapshot s;
    // Negative elapsed time counts as zero. For example, 120 s after creation secs_left is 180,
    // and a partial 179.6 s left truncates to 179.
    auto elapsed = std::max(env_.monotonic_now() - fields_.code_created,
                            std::chrono::steady_clock::duration::zero());
    auto left = std::chrono::seconds(kCodeTtlSecs) - elapsed;
    s.secs_left = left.count() <= 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(left).count());
    s.code = fields_.code;
    s.code_ttl = kCodeTtlSecs;
    s.enabled = fields_.enabled;
    s.wifi_enabled = fields_.wifi_enabled;
    s.ble_enabled = fields_.ble_enabled;
    s.apps_enabled = fields_.apps_enabled;
    s.ble_status = fields_.ble_status;
    for (const Device& d : fields_.devices) {
        DeviceStatus status{d.id, d.name, false, std::nullopt, d.last_seen};
        // A device counts as connected exactly when it has a live entry, whose via is copied;
        // pending requests follow in arrival order.
        if (auto it = fields_.live.find(d.id); it != fields_.live.end()) {
            status.connected = true;
            status.via = it->second.via;
        }
        s.devices.push_back(std::move(status));
    }
    for (const PendingPair& p : fields_.pending) s.pending.push_back({p.id, p.name});
    return s;
}

}  // namespace mirovane
