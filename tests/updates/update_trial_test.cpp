// The trial's time limit counts only from the moment the new file is in place: an
// installation that takes long to write the file is not a new program that hangs.
#include "updates/update_trial.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "signing_tools.h"
#include "support/poll.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;

TEST(UpdateTrial, TheLimitRunsFromTheMomentTheNewFileIsInPlace) {
    // The watcher's grandchild comes back to this process when its parent ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto dir = std::filesystem::temp_directory_path() / ("mirovane-trial-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // What the watcher starts when it goes back: a program that ends at once.
    const auto program = dir / "mirovane-helper";
    test::write_file(program, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    constexpr auto kLimit = 300ms;

    int told[2], go[2];
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t installer = ::fork();
    ASSERT_GE(installer, 0);
    if (installer == 0) {
        // The installing helper: the trial begins, writing the new file takes until the
        // test says, then it is placed and the new program never answers.
        auto trial = UpdateTrial::begin(program, {.limit = kLimit});
        if (!trial) ::_exit(2);
        char c = 'b';
        (void)!::write(told[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        test::write_file(dir / "new", "#!/bin/sh\nexit 1\n");
        std::filesystem::rename(dir / "new", program);
        trial->placed();
        c = 'p';
        (void)!::write(told[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(told[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(told[0], &c, 1), 1);
    // Three limits pass while the file is written: nothing happens to the installer.
    std::this_thread::sleep_for(3 * kLimit);
    EXPECT_EQ(::waitpid(installer, nullptr, WNOHANG), 0) << "the installer was ended while writing";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(::read(told[0], &c, 1), 1);

    // Placed, the limit runs: the program that never answers is ended and the previous
    // one comes back.
    int status = 0;
    if (!test::poll_until([&] { return ::waitpid(installer, &status, WNOHANG) == installer; }, 20s)) {
        ADD_FAILURE() << "the program that never answers was left running";
        ::kill(installer, SIGKILL);
        ::waitpid(installer, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const auto none_left = [] {
        pid_t ended = 0;
        while ((ended = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        return ended < 0;
    };
    EXPECT_TRUE(test::poll_until(none_left, 20s));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"mirovane-helper"});
    EXPECT_EQ(test::read_file(program), "#!/bin/sh\nexit 0\n");
    ::close(told[0]);
    ::close(go[1]);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mirovane
