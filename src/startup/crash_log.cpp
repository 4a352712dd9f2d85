/*
 * Writes crash entries from a panic hook chained ahead of any earlier hook, with a std::terminate
 * handler covering exceptions that are not panics, and reads the log back at the next start.
 * install_panic_hook records the chain in installed_hook under a mutex so the terminate backstop
 * can call it directly. check_crash_log_at then moves the file aside and inspects only its final
 * entry.
 */
#include "startup/crash_log.h"

#include "core/unix_time.h"

#include "core/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

namespace mirovane {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so an empty HOME yields no path.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::string capture_backtrace() {
    std::ostringstream out;
    out << boost::stacktrace::stacktrace();
    std::string text = out.str();
    // format_crash_entry adds its own newline, so a trailing one here would leave a blank line in
    // the entry.
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

// The chain as installed, kept for the terminate backstop, which cannot run it through
// panic() without throwing.
std::mutex installed_mutex;
PanicHook installed_hook;
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void terminate_backstop() {
    bool already_logged = false;
    std::string message = "terminate called";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const Panic&) {
            // A Panic already went through the hook when it was raised, so logging it again would
            // double the entry.
            already_logged = true;
        } catch (const std::exception& e) {
            message += ": ";
            message += e.what();
        } catch (...) {
        }
    }
    if (!already_logged) {
        PanicHook hook;
        {
            std::lock_guard lock(installed_mutex);
            // The hook is copied under the lock and called outside it, so the lock is not held
            // while the hook runs.
            hook = installed_hook;
        }
        if (hook) hook(PanicInfo{message, true, std::source_location::current()});
    }
    if (previous_terminate) previous_terminate();
    // Reached if the earlier terminate handler returns, so the process still ends.
    std::abort();
}

}  // namespace

std::optional<fs::path> crash_log_path() {
    const fs::path tail = fs::path("Mirovane Helper") / "crash.log";
    if (auto state = env("XDG_STATE_HOME"); state && fs::path(*state).is_absolute())
        return fs::path(*state) / tail;
    if (auto home = env("HOME")) return fs::path(*home) / ".local" / "state" / tail;
    return std::nullopt;
}

std::string format_crash_entry(std::uint64_t unix_seconds, const PanicInfo& info,
                               std::string_view backtrace) {
    std::string entry = "[" + std::to_string(unix_seconds) + "] v0.1.0 ";
    entry += to_valid_utf8(info.description());
    entry += '\n';
    entry += to_valid_utf8(backtrace);
    entry += '\n';
    return entry;
}

void append_crash_entry(const fs::path& log, std::string_view entry) {
    std::error_code ec;
    fs::create_directories(log.parent_path(), ec);
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // An unopenable log loses this entry without a word; a new file is created readable only by
    // its owner.
    if (fd < 0) return;
    // One write keeps concurrent entries whole; a short write is ignored like any failure.
    [[maybe_unused]] ssize_t written = ::write(fd, entry.data(), entry.size());
    ::close(fd);
}

PanicHook crash_log_hook(PanicHook previous) {
    return [previous = std::move(previous)](const PanicInfo& info) {
        if (auto log = crash_log_path())
            append_crash_entry(*log, format_crash_entry(unix_now(), info, capture_backtrace()));
        if (previous) previous(info);
    };
}

void install_panic_hook() {
    PanicHook hook = crash_log_hook(take_panic_hook());
    {
        std::lock_guard lock(installed_mutex);
        installed_hook = hook;
    }
    set_panic_hook(std::move(hook));
    std::terminate_handler old = std::set_terminate(terminate_backstop);
    // Skipping our own handler keeps a second install from making the backstop its own
    // predecessor, which would recurse.
    if (old != terminate_backstop) previous_terminate = old;
}

bool check_crash_log_at(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    if (!in) return false;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !is_valid_utf8(text)) return false;
    in.close();

    fs::path previous = log;
    // crash.log becomes crash.prev.log; a rename failure is ignored and the check below still runs
    // on the text already read.
    previous.replace_extension("prev.log");
    std::error_code ec;
    fs::rename(log, previous, ec);

    // For "[1] a\nb\n[2] c\nd\n" the last "\n[" sits just before "[2", so last is "[2] c\nd\n"; a
    // log with a single entry is read whole.
    std::size_t boundary = text.rfind("\n[");
    std::string_view last = boundary == std::string::npos
                                ? std::string_view(text)
                                : std::string_view(text).substr(boundary + 1);
    return last.find("ble_peripheral") != std::string_view::npos ||
           last.find("ble-peripheral") != std::string_view::npos;
}

bool check_crash_log() {
    auto log = crash_log_path();
    return log ? check_crash_log_at(*log) : false;
}

}  // namespace mirovane
