/*
 * Tests the crash log written by the panic hook and the check made at start. Each panic caught by
 * run_guarded appends one entry to crash.log under the state folder: a numbered header with the
 * source position, the message, then a backtrace. Concurrent panics must not interleave, and
 * invalid UTF-8 is mended. check_crash_log moves the log over the previous-run file and reports
 * whether its last piece names the peripheral layer. A log that is not valid UTF-8 stays where it
 * is.
 */
#include "startup/crash_log.h"

#include "core/utf8.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "startup/startup_fixture.h"
#include "support/read_file.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;

// Splits a log at each "\n[" boundary.
std::vector<std::string> entries_of(const std::string& log) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t next = log.find("\n[", start);
        // end lies just past the newline, so each piece keeps its trailing newline and the next
        // starts at the bracket. For example, "a\n[b\n" gives "a\n" and "[b\n". A message line
        // starting with a bracket also starts a new piece.
        std::size_t end = next == std::string::npos ? log.size() : next + 1;
        out.push_back(log.substr(start, end - start));
        start = end;
    }
    return out;
}

// Checks that the header ends with a colon after line and column, that the message follows
// verbatim, and that a non-empty backtrace ending in a newline comes after it.
void expect_well_formed(const std::string& entry, const std::string& message) {
    static const std::regex shape(R"(^\[\d+\] v0\.1\.0 panicked at [^\n]+:\d+:\d+:\n)");
    EXPECT_TRUE(std::regex_search(entry, shape)) << entry;
    std::string head_end = ":\n" + message + "\n";
    auto at = entry.find(head_end);
    ASSERT_NE(at, std::string::npos) << entry;
    std::string backtrace = entry.substr(at + head_end.size());
    ASSERT_TRUE(backtrace.ends_with('\n'));
    EXPECT_GT(backtrace.size(), 1u);
    // Frames name their functions.
    EXPECT_NE(backtrace.find("mirovane::"), std::string::npos) << backtrace;
}

using CrashLog = StartupFixture;

// The panic makes run_guarded return false on the worker alone. The test thread then reads exactly
// one entry, with the two-line message kept intact.
TEST_F(CrashLog, WorkerPanicAppendsOneEntryAndEndsOnlyThatThread) {
    install_panic_hook();
    bool worker_finished = true;
    std::thread worker([&] { worker_finished = run_guarded([] { panic("worker failed\nsecond line"); }); });
    worker.join();
    EXPECT_FALSE(worker_finished);

    auto entries = entries_of(test::read_file(log_path()));
    ASSERT_EQ(entries.size(), 1u);
    expect_well_formed(entries[0], "worker failed\nsecond line");
    // The previous hook still ran after the entry was written.
    EXPECT_EQ(seen(), std::vector<std::string>{"worker failed\nsecond line"});
}

// Eight threads panic at once. The log must hold eight whole entries, each found by its own
// message.
TEST_F(CrashLog, ConcurrentPanicsGiveWholeEntries) {
    install_panic_hook();
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([i] { run_guarded([i] { panic("worker " + std::to_string(i)); }); });
    for (auto& w : workers) w.join();
    auto entries = entries_of(test::read_file(log_path()));
    ASSERT_EQ(entries.size(), 8u);
    for (const auto& entry : entries) {
        std::smatch m;
        // A single digit suffices because the workers are numbered 0 to 7.
        ASSERT_TRUE(std::regex_search(entry, m, std::regex(R"(:\n(worker \d)\n)")));
        expect_well_formed(entry, m[1]);
    }
}

// An existing log is kept and the new entry is appended after it. Each of the two invalid bytes in
// the message is replaced by a three-byte sequence, so the whole file is valid UTF-8.
TEST_F(CrashLog, AppendsToAnExistingLogAndMendsInvalidUtf8) {
    write(log_path(), "[1] v0.1.0 panicked at a.cpp:1:1\nbt\n");
    install_panic_hook();
    run_guarded([] { panic("name \xFF\xC0 end"); });
    std::string log = test::read_file(log_path());
    // The new entry starts right after the old entry's final newline.
    EXPECT_TRUE(log.starts_with("[1] v0.1.0 panicked at a.cpp:1:1\nbt\n["));
    EXPECT_TRUE(is_valid_utf8(log));
    EXPECT_NE(log.find("name \xEF\xBF\xBD\xEF\xBF\xBD end\n"), std::string::npos);
}

// Without a message, the header ends at the column with no trailing colon, and the backtrace
// follows on the next line.
TEST_F(CrashLog, WithoutMessageTheDescriptionEndsAtTheColumn) {
    std::string entry = format_crash_entry(
        42, PanicInfo{{}, false, std::source_location::current()}, " 0# f() at x.cpp:1");
    EXPECT_TRUE(std::regex_match(entry, std::regex(R"(\[42\] v0\.1\.0 panicked at [^\n]+:\d+:\d+\n 0# f\(\) at x\.cpp:1\n)")))
        << entry;
}

// With neither variable set there is no path, yet the panic still reaches the earlier hook and the
// check reports nothing.
TEST_F(CrashLog, NoFolderMeansNothingWrittenButThePanicIsStillReported) {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    EXPECT_FALSE(crash_log_path().has_value());
    install_panic_hook();
    run_guarded([] { panic("nowhere to write"); });
    EXPECT_EQ(seen(), std::vector<std::string>{"nowhere to write"});
    EXPECT_FALSE(check_crash_log());
}

// XDG_STATE_HOME is used only when it is set, non-empty and absolute. Otherwise HOME/.local/state
// is used, and with neither there is no path.
TEST_F(CrashLog, PathFollowsTheStateFolder) {
    struct Case {
        const char* name;
        const char* xdg;
        const char* home;
        std::optional<std::string> expected;
    } cases[] = {
        {"state home", "/s", "/h", "/s/Mirovane Helper/crash.log"},
        {"home fallback", nullptr, "/h", "/h/.local/state/Mirovane Helper/crash.log"},
        {"empty state home", "", "/h", "/h/.local/state/Mirovane Helper/crash.log"},
        {"relative state home", "rel", "/h", "/h/.local/state/Mirovane Helper/crash.log"},
        {"neither", nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.xdg ? ::setenv("XDG_STATE_HOME", c.xdg, 1) : ::unsetenv("XDG_STATE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        auto path = crash_log_path();
        EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.expected);
    }
}

// A present log, even an empty one, replaces the previous-run file. The result is true only when
// the last piece names the peripheral layer in either spelling. A log that is not valid UTF-8 is
// left in place, and the older previous-run file is kept.
TEST_F(CrashLog, CheckAtStartMovesTheLogAsideAndReadsItsLastEntry) {
    const std::string ble = "[10] v0.1.0 panicked at ble_peripheral/link.cpp:5:9:\nradio gone\n 0# f\n";
    const std::string ble_hyphen = "[10] v0.1.0 panicked at x.cpp:5:9:\nin ble-peripheral\n 0# f\n";
    const std::string other = "[11] v0.1.0 panicked at src/session/run.cpp:1:2:\nother\n 0# g\n";
    struct Case {
        const char* name;
        std::optional<std::string> log;
        bool expected;
        bool moved;
    } cases[] = {
        {"no log", std::nullopt, false, false},
        {"empty log", "", false, true},
        {"last entry from the layer", other + ble, true, true},
        {"hyphenated name", ble_hyphen, true, true},
        {"earlier entry from the layer", ble + other, false, true},
        {"message line starting with [ after the name",
         "[10] v0.1.0 panicked at ble_peripheral/a.cpp:1:1:\nfirst\n[not an entry\n 0# f\n", false, true},
        {"name after a message line starting with [",
         other + "[12] v0.1.0 panicked at x.cpp:1:1:\nfirst\n[then ble_peripheral\n", true, true},
        {"invalid UTF-8 stays in place", ble + "\xC3\x28", false, false},
        {"overlong encoding stays in place", ble + "\xC0\xAF", false, false},
        {"surrogate stays in place", ble + "\xED\xA0\x80", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh folder with a previous-run file that a move would
        // overwrite.
        fs::remove_all(dir_ / "Mirovane Helper");
        write(prev_path(), "older run\n");
        if (c.log) write(log_path(), *c.log);

        EXPECT_EQ(check_crash_log(), c.expected);
        if (c.moved) {
            EXPECT_FALSE(fs::exists(log_path()));
            EXPECT_EQ(test::read_file(prev_path()), *c.log);
        } else {
            EXPECT_EQ(fs::exists(log_path()), c.log.has_value());
            if (c.log) {
                EXPECT_EQ(test::read_file(log_path()), *c.log);
            }
            EXPECT_EQ(test::read_file(prev_path()), "older run\n");
        }
        // A second check right after a move finds no log and leaves the moved copy alone.
        if (c.moved) {
            // The next start finds no log and keeps the previous one.
            EXPECT_FALSE(check_crash_log());
            EXPECT_EQ(test::read_file(prev_path()), *c.log);
        }
    }
}

// to_valid_utf8 replaces only the truncated sequence, with a three-byte replacement, and keeps the
// bytes on either side.
TEST(Utf8, Validation) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"));
    for (const char* bad : {"\x80", "\xC3", "\xF5\x80\x80\x80", "\xF4\x90\x80\x80", "\xE0\x80\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
    EXPECT_EQ(to_valid_utf8("a\xC3z"), "a\xEF\xBF\xBDz");
}

// EXPECT_DEATH runs this body in a child process. The child sets the state folder, installs the
// hook and lets an exception escape a thread so terminate is reached. The child's error output
// must contain the message, and the parent then finds the same text in the log.
TEST(CrashLogDeath, UncaughtExceptionIsLoggedByTheTerminateBackstop) {
    // The threadsafe style starts the child afresh instead of only forking, which suits a process
    // that already runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Fixed name: the death test runs this body again in a fresh process.
    auto dir = fs::temp_directory_path() / "mirovane-terminate-backstop-test";
    fs::remove_all(dir);
    EXPECT_DEATH(
        {
            ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
            install_panic_hook();
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        "terminate called: boom");
    const std::string log = test::read_file(dir / "Mirovane Helper" / "crash.log");
    EXPECT_NE(log.find(":\nterminate called: boom\n"), std::string::npos) << log;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mirovane
