// Shutdown steps run once, newest first, past a failing step; a SIGTERM with no desktop yet
// still runs them and ends with code 0; an exit a signal asked for cannot hang the process;
// every end by choice, and no panic, runs the chosen-exit step; a signal never reaches a
// desktop whose run has ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fstream>
#include <iostream>
#include <sys/syscall.h>

#include "core/panic.h"
#include "desktop/headless_desktop.h"
#include "startup/program.h"
#include "core/shutdown.h"
#include "support/poll.h"

namespace mirovane {
namespace {

// Each case runs in a child: the registry is process-wide and runs only once.
template <class F>
int in_child(F&& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Shutdown, StepsRunOnceNewestFirstPastFailures) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(in_child([&] {
                  auto mark = [&](const char* m) { (void)!::write(fds[1], m, 1); };
                  on_shutdown("first", [=] { mark("1"); });
                  on_shutdown("throws", [] { throw std::runtime_error("x"); });
                  on_shutdown("second", [=] { mark("2"); });
                  on_shutdown("panics", [] { panic("y"); });
                  run_shutdown_steps();
                  run_shutdown_steps();
                  on_shutdown("late", [=] { mark("L"); });
                  run_shutdown_steps();
              }),
              0);
    ::close(fds[1]);
    char buf[8] = {};
    ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "21");
}

TEST(Shutdown, TermSignalRunsTheStepsAndExitsCleanly) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        set_exit_request({});  // none, whatever an earlier test in this process left
        watch_exit_signals();
        on_shutdown("mark", [&] { (void)!::write(fds[1], "S", 1); });
        (void)!::write(fds[1], "R", 1);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ::close(fds[1]);
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'R');
    ::kill(pid, SIGTERM);
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'S');
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An exit that a signal asked for but that never comes (the thread that would act on it is
// stuck) does not keep the process alive: it ends after the grace, saying so.
TEST(Shutdown, AnExitThatHangsIsEndedAfterTheGrace) {
    int out[2], err_pipe[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err_pipe), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err_pipe[1], 2);
        watch_exit_signals(std::chrono::milliseconds(200));
        set_exit_request([](int) {});  // a desktop that never gets to its exit
        (void)!::write(out[1], "R", 1);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ::close(out[1]);
    ::close(err_pipe[1]);
    char c = 0;
    ASSERT_EQ(::read(out[0], &c, 1), 1);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    char buf[256] = {};
    const ssize_t n = ::read(err_pipe[0], buf, sizeof buf - 1);
    ::close(out[0]);
    ::close(err_pipe[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(std::string(buf, n > 0 ? std::size_t(n) : 0), "the helper did not stop within 200 ms; ending it now\n");
}

// The exit path flushes the output while another thread still waits on standard input
// (the console shell's reader, when the page or a signal asked to quit).
TEST(Shutdown, ExitDoesNotWaitForAThreadReadingInput) {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], 0);
        std::atomic<pid_t> reader{0};
        std::thread([&] {
            reader = static_cast<pid_t>(::syscall(SYS_gettid));
            std::string line;
            std::getline(std::cin, line);
        }).detach();
        // Until the reader sits in read(2), holding the stream's lock.
        for (;;) {
            if (pid_t tid = reader) {
                std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
                std::string number;
                if (call >> number && number == "0") break;
            }
            std::this_thread::yield();
        }
        std::puts("pending output");
        exit_with([] { return 3; });
    }
    int status = 0;
    test::poll_until([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(20),
                     std::chrono::milliseconds(10));
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the exit path hung";
    }
    ::close(input[0]);
    ::close(input[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// The process ends by the user's or its own choice in each of these ways, and the chosen-
// exit step (an update on trial stays) runs exactly once; after a panic it does not.
TEST(Shutdown, EveryChosenEndRunsTheChosenExitStepAndAPanicDoesNot) {
    struct Case {
        const char* name;
        std::function<void()> end;  // in the child, after the step is registered
        int code;
        const char* marks;
    };
    const auto idle = [] {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    const Case cases[] = {
        {"a signal before any desktop", [&] { ::kill(::getpid(), SIGTERM); idle(); }, 0, "C"},
        {"a second signal", [&] {
             // A desktop whose exit does not come before the second signal.
             static std::atomic<bool> asked{false};
             set_exit_request([](int) { asked = true; });
             ::kill(::getpid(), SIGTERM);
             while (!asked) std::this_thread::yield();
             ::kill(::getpid(), SIGINT);
             idle();
         }, 128 + SIGINT, "C"},
        {"the grace after a signal", [&] {
             set_exit_request([](int) {});
             ::kill(::getpid(), SIGTERM);
             idle();
         }, 128 + SIGTERM, "C"},
        {"the desktop ended with its code", [] { exit_with([] { return 1; }); }, 1, "C"},
        {"a panic", [] { exit_with([]() -> int { panic("broken"); }); }, 101, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            set_exit_request({});  // none, whatever an earlier test in this process left
            watch_exit_signals(std::chrono::milliseconds(300));
            on_chosen_exit([fd = fds[1]] { (void)!::write(fd, "C", 1); });
            c.end();
            std::_Exit(99);
        }
        ::close(fds[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string marks;
        char buf[8];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) marks.append(buf, std::size_t(n));
        ::close(fds[0]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        EXPECT_EQ(marks, c.marks);
    }
}

// Setup registers an exit request that refers to its desktop. Once the desktop's run has
// ended, the desktop may go at any moment: a signal then must not reach it.
TEST(Shutdown, ASignalAfterTheDesktopsRunNeverReachesTheDesktop) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        watch_exit_signals(std::chrono::milliseconds(300));
        auto alive = std::make_shared<std::atomic<bool>>(true);
        auto desktop = std::make_unique<HeadlessDesktop>();
        ProgramParts parts{
            .setup = [alive, fd = fds[1]](DesktopApp& app) -> Result<void> {
                // As setup does, with a look at whether the desktop is still there.
                set_exit_request([&app, alive, fd](int) {
                    if (!*alive) (void)!::write(fd, "X", 1);
                    else app.exit(0);
                });
                app.exit(0);
                return {};
            },
            .on_window_event = [](DesktopApp&, const WindowEvent&) {},
            .dispatch_command = [](DesktopApp&, PageCall&) { return false; },
        };
        (void)run_program(*desktop, std::move(parts), AssetTable());
        desktop.reset();
        *alive = false;
        ::kill(::getpid(), SIGTERM);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    char c = 0;
    const ssize_t n = ::read(fds[0], &c, 1);
    ::close(fds[0]);
    EXPECT_EQ(n, 0) << "the exit request reached the desktop after its run";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

}  // namespace
}  // namespace mirovane
