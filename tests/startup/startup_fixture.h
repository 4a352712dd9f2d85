/*
 * Points XDG_STATE_HOME at a folder unique to this process and test, and replaces the panic hook
 * with one that appends each message to a list guarded by a mutex. SetUp saves the environment and
 * the current hook before changing them; TearDown puts both back and deletes the folder. log_path
 * and prev_path name the crash files that the code under test writes below that folder, and seen()
 * hands tests a snapshot of what panicked.
 */
#pragma once
// A private crash-log folder and a panic hook chain that is restored afterwards; the
// innermost hook records what reached it instead of printing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/panic.h"

namespace mirovane {

class StartupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_xdg_ = read_env("XDG_STATE_HOME");
        // HOME is not changed here but is saved anyway, so a test that changes it leaves no trace.
        saved_home_ = read_env("HOME");
        dir_ = std::filesystem::temp_directory_path() /
               ("mirovane-startup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
        // Taking the hook removes it; keeping it in saved_hook_ lets TearDown put the outer chain
        // back exactly.
        saved_hook_ = take_panic_hook();
        set_panic_hook([this](const PanicInfo& info) {
            // The lock is needed because panics can arrive from other threads, such as the
            // configuration thread.
            std::lock_guard lock(seen_mutex_);
            seen_.push_back(info.message);
        });
    }
    void TearDown() override {
        set_panic_hook(saved_hook_);
        restore_env("XDG_STATE_HOME", saved_xdg_);
        restore_env("HOME", saved_home_);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path log_path() const { return dir_ / "Mirovane Helper" / "crash.log"; }
    std::filesystem::path prev_path() const { return dir_ / "Mirovane Helper" / "crash.prev.log"; }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(seen_mutex_);
        // This returns a copy so callers can inspect and compare the messages without holding the
        // lock.
        return seen_;
    }

    std::filesystem::path dir_;

private:
    static std::optional<std::string> read_env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore_env(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    std::optional<std::string> saved_xdg_, saved_home_;
    PanicHook saved_hook_;
    std::mutex seen_mutex_;
    std::vector<std::string> seen_;
};

}  // namespace mirovane
