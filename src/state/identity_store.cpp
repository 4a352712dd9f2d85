#include "state/identity_store.h"

#include "core/atomic_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "state/random.h"

namespace mirovane {

namespace {

using Secret = std::array<std::uint8_t, 32>;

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

// The line that ends the start when the stored key stays locked.
std::string still_locked(std::string_view why) {
    return "The keyring that holds the helper's key " + std::string(why) + ". Unlock it and start the helper again.";
}

}  // namespace

Result<Identity> load_identity(const std::filesystem::path& data_dir, SecretStore& store,
                               const IdentityOptions& options) {
    const std::filesystem::path key_file = data_dir / kIdentityFileName;
    const std::string label = std::string(kIdentityUser) + "." + std::string(kAppIdentifier);

    SecretLookup stored = store.read(kAppIdentifier, kIdentityUser);
    if (stored.status == SecretLookup::Status::Locked) {
        // A new key here would cut off every paired phone: only the user can let us on.
        if (!options.may_prompt) return err(still_locked("is locked, and without a display it cannot ask for its password"));
        auto unlocked = store.unlock(kAppIdentifier, kIdentityUser, options.stop);
        if (options.stop.stop_requested()) return err("stopped");
        if (!unlocked) return err(still_locked("could not be unlocked: " + unlocked.error()));
        if (!*unlocked) return err(still_locked("stayed locked"));
        stored = store.read(kAppIdentifier, kIdentityUser);
        if (stored.status == SecretLookup::Status::Locked) return err(still_locked("stayed locked"));
    }
    const bool have_entry = stored.status == SecretLookup::Status::Found || stored.status == SecretLookup::Status::NotFound;
    if (stored.status == SecretLookup::Status::Found && stored.secret.size() == 32) {
        Secret secret;
        std::copy_n(stored.secret.begin(), 32, secret.begin());
        sodium_memzero(stored.secret.data(), stored.secret.size());
        ::unlink(key_file.c_str());
        Identity id = identity_from_secret(secret);
        sodium_memzero(secret.data(), secret.size());
        return id;
    }
    if (!stored.secret.empty()) sodium_memzero(stored.secret.data(), stored.secret.size());

    Secret secret{};
    if (auto from_file = read_key_file(key_file)) {
        secret = *from_file;
        sodium_memzero(from_file->data(), from_file->size());
    } else {
        fill_random(secret);
    }
    Identity id = identity_from_secret(secret);

    if (have_entry && store.write(kAppIdentifier, kIdentityUser, label, secret).ok()) {
        ::unlink(key_file.c_str());
        sodium_memzero(secret.data(), secret.size());
        return id;
    }
    const std::string line = "OS key store unavailable, keeping the key in " + key_file.string() + "\n";
    if (options.report) options.report(line);
    else std::fputs(line.c_str(), stderr);
    write_key_file(key_file, secret);
    sodium_memzero(secret.data(), secret.size());
    return id;
}

}  // namespace mirovane
