/*
 * All state sits behind one mutex, and reads and prompts notify condition variables so a test
 * thread can wait until a caller reaches a read or the unlock prompt. A read checks in a fixed
 * order: a set read error first, then a missing item, then the lock. So a locked store still
 * reports NotFound for an absent key. Unlock either answers at once, clearing the lock only on a
 * true answer, or blocks until its stop token fires and then returns false.
 */
#pragma once
// In-process credential store: holds items in memory, can be told to be unavailable for
// reads or writes, can hold its items locked behind an unlock prompt whose answer the test
// gives (or that waits until stopped), and counts reads, writes and prompts.
#include <chrono>
#include <condition_variable>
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
        ++reads_;
        // The count and the notify come before the error checks, so failed reads also count toward
        // wait_for_reads.
        read_.notify_all();
        if (read_error_) return {SecretLookup::Status::Unavailable, {}, *read_error_};
        auto it = items_.find(Key(service, user));
        if (it == items_.end()) return {SecretLookup::Status::NotFound, {}, {}};
        if (locked_) return {SecretLookup::Status::Locked, {}, {}};
        return {SecretLookup::Status::Found, it->second, {}};
    }

    // What the prompt answers; none: it waits until stopped.
    using PromptAnswer = std::optional<Result<bool>>;
    Result<bool> unlock(std::string_view, std::string_view, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        ++prompts_;
        prompted_.notify_all();
        if (!prompt_answer_) {
            // The predicate is always false, so this returns only once a stop is requested, or at
            // once if one already was. The wait releases the mutex meanwhile, so other calls and
            // test controls go on working.
            std::condition_variable_any stopped;
            stopped.wait(lock, stop, [] { return false; });
            return false;
        }
        // A false answer or an error leaves the store locked, and the answer is kept, so a later
        // prompt gets the same answer.
        if (*prompt_answer_ && **prompt_answer_) locked_ = false;
        return *prompt_answer_;
    }

    Result<void> write(std::string_view service, std::string_view user, std::string_view label,
                       std::span<const std::uint8_t> secret) override {
        std::lock_guard lock(mutex_);
        ++writes_;
        // The write error is checked after counting, so a failed write still counts but changes
        // neither the items nor the last label.
        if (write_error_) return err(*write_error_);
        // Replaces any bytes already stored under the same service and user.
        items_[Key(service, user)].assign(secret.begin(), secret.end());
        last_label_ = std::string(label);
        return {};
    }

    void set_read_error(std::optional<std::string> e) { std::lock_guard l(mutex_); read_error_ = std::move(e); }
    void set_write_error(std::optional<std::string> e) { std::lock_guard l(mutex_); write_error_ = std::move(e); }
    // Leaving out the answer makes every later unlock block until it is stopped.
    void set_locked(bool locked, PromptAnswer answer = std::nullopt) {
        std::lock_guard l(mutex_);
        locked_ = locked;
        prompt_answer_ = std::move(answer);
    }
    int prompts() const { std::lock_guard l(mutex_); return prompts_; }
    int reads() const { std::lock_guard l(mutex_); return reads_; }
    // Until `count` reads in all have been made; false when `limit` passed first.
    bool wait_for_reads(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock l(mutex_);
        return read_.wait_for(l, limit, [&] { return reads_ >= count; });
    }
    // Until the unlock prompt has been shown.
    void wait_for_prompt() {
        std::unique_lock l(mutex_);
        prompted_.wait(l, [&] { return prompts_ > 0; });
    }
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
    // Resets the contents and every failure or lock setting, but not the read, write and prompt
    // counts or the last label.
    void clear() {
        std::lock_guard l(mutex_);
        items_.clear();
        read_error_.reset();
        write_error_.reset();
        locked_ = false;
        prompt_answer_.reset();
    }
    int writes() const { std::lock_guard l(mutex_); return writes_; }
    std::string last_label() const { std::lock_guard l(mutex_); return last_label_; }

private:
    mutable std::mutex mutex_;
    std::map<Key, std::vector<std::uint8_t>> items_;
    std::optional<std::string> read_error_, write_error_;
    bool locked_ = false;
    PromptAnswer prompt_answer_;
    // prompted_ wakes wait_for_prompt, and read_ wakes wait_for_reads.
    std::condition_variable prompted_, read_;
    int prompts_ = 0;
    int reads_ = 0;
    int writes_ = 0;
    std::string last_label_;
};

}  // namespace mirovane
