#include "state/identity_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "core/atomic_file.h"
#include "state/device_store.h"
#include "state/random.h"

namespace mirovane {

namespace {

using Secret = std::array<std::uint8_t, 32>;
using Clock = std::chrono::steady_clock;

// Exactly 32 bytes, else none.
std::optional<Secret> read_key_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::array<std::uint8_t, 33> buf{};
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    std::optional<Secret> out;
    if (got == 32) {
        out.emplace();
        std::copy_n(buf.begin(), 32, out->begin());
    }
    sodium_memzero(buf.data(), buf.size());
    return out;
}

void write_key_file(const std::filesystem::path& path, const Secret& secret) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    ::chmod(path.parent_path().c_str(), 0700);  // best effort; the file's own mode protects it
    (void)write_file_atomically(path, std::span(secret.data(), secret.size()), 0600);
}

// Wipes the secret when it goes.
struct Wiped {
    Secret secret{};
    ~Wiped() { sodium_memzero(secret.data(), secret.size()); }
};

// The line that ends the start when the stored key stays locked.
std::string still_locked(std::string_view why) {
    return "The keyring that holds the helper's key " + std::string(why) + ". Unlock it and start the helper again.";
}

std::string phones_need(std::size_t paired) {
    return paired == 1 ? "the paired phone needs" : "the " + std::to_string(paired) + " paired phones need";
}

// The line that ends the start when the store cannot be reached and phones need its key.
std::string unreachable(std::string_view why, std::size_t paired) {
    return "The keyring that holds the helper's key cannot be reached (" + std::string(why) + "), and " +
           phones_need(paired) + " that key. Make sure the keyring runs, then start the helper again.";
}

// The line that ends the start when the store answers but holds no usable key for phones
// that were paired with one.
std::string no_stored_key(const std::filesystem::path& data_dir, std::size_t paired) {
    return "The keyring holds no key for the helper, and " + phones_need(paired) +
           " the one they were paired with. Restore that keyring, or delete " + (data_dir / kDevicesFileName).string() +
           " to pair the phones again.";
}

// Sleeps for `pause` unless `stop` is asked first: false then.
bool pause_unless_stopped(std::chrono::milliseconds pause, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace

Result<Identity> load_identity(const std::filesystem::path& data_dir, SecretStore& store,
                               const IdentityOptions& options) {
    const std::filesystem::path key_file = data_dir / kIdentityFileName;
    const std::string label = std::string(kIdentityUser) + "." + std::string(kAppIdentifier);
    auto say_unavailable = [&] {
        const std::string line = "OS key store unavailable, keeping the key in " + key_file.string() + "\n";
        if (options.report) options.report(line);
        else std::fputs(line.c_str(), stderr);
    };
    auto fresh_key = [] {
        Wiped made;
        fill_random(made.secret);
        return identity_from_secret(made.secret);
    };

    // A key file holds the key last used: made while the store could not keep it, and used
    // by every start since (the first start with a working store moves it in and deletes it).
    Wiped file;
    const bool have_file = [&] {
        auto read = read_key_file(key_file);
        if (!read) return false;
        file.secret = *read;
        sodium_memzero(read->data(), read->size());
        return true;
    }();

    const auto deadline = Clock::now() + options.patience;
    for (;;) {
        SecretLookup stored = store.read(kAppIdentifier, kIdentityUser);
        struct WipeLookup {
            SecretLookup& lookup;
            ~WipeLookup() { sodium_memzero(lookup.secret.data(), lookup.secret.size()); }
        } wipe_lookup{stored};

        if (stored.status == SecretLookup::Status::Locked && !have_file) {
            // The key phones know may be in there: only the user can let us on.
            if (!options.may_prompt)
                return err(still_locked("is locked, and without a display it cannot ask for its password"));
            auto unlocked = store.unlock(kAppIdentifier, kIdentityUser, options.stop);
            if (options.stop.stop_requested()) return err("stopped");
            if (!unlocked) return err(still_locked("could not be unlocked: " + unlocked.error()));
            if (!*unlocked) return err(still_locked("stayed locked"));
            sodium_memzero(stored.secret.data(), stored.secret.size());
            stored = store.read(kAppIdentifier, kIdentityUser);
            if (stored.status == SecretLookup::Status::Locked) return err(still_locked("stayed locked"));
        }
        const bool answers =
            stored.status == SecretLookup::Status::Found || stored.status == SecretLookup::Status::NotFound;

        if (have_file) {
            if (answers) {
                const bool same = stored.status == SecretLookup::Status::Found && stored.secret.size() == 32 &&
                                  std::equal(file.secret.begin(), file.secret.end(), stored.secret.begin());
                // Phones paired while the store was away know the file's key: it replaces the
                // stored one.
                if (same || store.write(kAppIdentifier, kIdentityUser, label, file.secret).ok()) {
                    ::unlink(key_file.c_str());
                    return identity_from_secret(file.secret);
                }
            }
            say_unavailable();
            return identity_from_secret(file.secret);
        }

        // From here on a key file, if any, is unusable (not 32 bytes): it goes once the store
        // holds the key.
        if (stored.status == SecretLookup::Status::Found && stored.secret.size() == 32) {
            Wiped found;
            std::copy_n(stored.secret.begin(), 32, found.secret.begin());
            ::unlink(key_file.c_str());
            return identity_from_secret(found.secret);
        }

        if (answers) {
            // The store works and holds no key: the one paired phones know may come back with
            // a restored keyring, and a new one would leave them greeting a helper they cannot
            // recognise. A stored key of the wrong length is unusable either way: replaced.
            if (stored.status == SecretLookup::Status::NotFound && options.paired_phones > 0)
                return err(no_stored_key(data_dir, options.paired_phones));
            Identity made = fresh_key();
            if (store.write(kAppIdentifier, kIdentityUser, label, made.secret).ok()) {
                ::unlink(key_file.c_str());
                return made;
            }
            say_unavailable();
            write_key_file(key_file, made.secret);
            return made;
        }

        // The store cannot be reached (or cannot keep a key). With no phone paired nothing
        // depends on the key it may hold: the key file serves, and moves in later.
        if (options.paired_phones == 0) {
            Identity made = fresh_key();
            say_unavailable();
            write_key_file(key_file, made.secret);
            return made;
        }
        if (Clock::now() >= deadline) return err(unreachable(stored.error, options.paired_phones));
        if (!pause_unless_stopped(options.retry_every, options.stop)) return err("stopped");
    }
}

}  // namespace mirovane
