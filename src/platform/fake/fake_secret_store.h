#pragma once
// In-process credential store: holds items in memory, can be told to be unavailable for
// reads or writes, and counts writes.
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/secret_store.h"

namespace mirovane {

class FakeSecretStore : public SecretStore {
public:
    using Key = std::pair<std::string, std::string>;

    SecretLookup read(std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        if (read_error_) return {SecretLookup::Status::Unavailable, {}, *read_error_};
        auto it = items_.find(Key(service, user));
        if (it == items_.end()) return {SecretLookup::Status::NotFound, {}, {}};
        return {SecretLookup::Status::Found, it->second, {}};
    }

    Result<void> write(std::string_view service, std::string_view user, std::string_view label,
                       std::span<const std::uint8_t> secret) override {
        std::lock_guard lock(mutex_);
        ++writes_;
        if (write_error_) return err(*write_error_);
        items_[Key(service, user)].assign(secret.begin(), secret.end());
        last_label_ = std::string(label);
        return {};
    }

    void set_read_error(std::optional<std::string> e) { std::lock_guard l(mutex_); read_error_ = std::move(e); }
    void set_write_error(std::optional<std::string> e) { std::lock_guard l(mutex_); write_error_ = std::move(e); }
    void put(std::string service, std::string user, std::vector<std::uint8_t> secret) {
        std::lock_guard l(mutex_);
        items_[Key(std::move(service), std::move(user))] = std::move(secret);
    }
    std::optional<std::vector<std::uint8_t>> get(const std::string& service, const std::string& user) const {
        std::lock_guard l(mutex_);
        auto it = items_.find(Key(service, user));
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void clear() {
        std::lock_guard l(mutex_);
        items_.clear();
        read_error_.reset();
        write_error_.reset();
    }
    int writes() const { std::lock_guard l(mutex_); return writes_; }
    std::string last_label() const { std::lock_guard l(mutex_); return last_label_; }

private:
    mutable std::mutex mutex_;
    std::map<Key, std::vector<std::uint8_t>> items_;
    std::optional<std::string> read_error_, write_error_;
    int writes_ = 0;
    std::string last_label_;
};

}  // namespace mirovane
