// The private X server and buses come up, answer, and go away with their owners; under CI
// a reason to skip is a failure.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/dbus_bus.h"
#include "support/environment.h"
#include "support/run_tool.h"
#include "support/xvfb.h"

namespace mirovane::test {
namespace {

// What the tool printed on standard output; empty when it could not start.
std::string output_of(std::vector<std::string> argv) {
    auto run = run_tool(std::move(argv));
    return run ? run->out : std::string();
}

// The process id of the server listening at a display's socket; 0 when none answers.
pid_t server_pid(const std::string& display) {
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    return ok ? peer.pid : 0;
}

TEST(TestSupport, XvfbAnswersAtItsDisplayAndEndsWithItsOwner) {
    pid_t server = 0;
    {
        auto x = Xvfb::start(800, 600);
        ASSERT_TRUE(x);
        EXPECT_NE(output_of({"xdpyinfo", "-display", x->display()}).find("800x600 pixels"), std::string::npos);
        server = server_pid(x->display());
        ASSERT_GT(server, 0);
    }
    // Gone, by its process id: a parallel test's server may already own the same display.
    EXPECT_NE(::kill(server, 0), 0);
}

TEST(TestSupport, BothBusKindsAnswerAtTheirAddress) {
    for (auto kind : {DbusBus::Kind::Session, DbusBus::Kind::SystemLike}) {
        auto bus = DbusBus::start(kind);
        ASSERT_TRUE(bus);
        EXPECT_NE(output_of({"dbus-send", "--bus=" + bus->address(), "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                "org.freedesktop.DBus.GetId"})
                      .find("string"),
                  std::string::npos);
    }
}

TEST(TestSupport, UnderCiAReasonToSkipFailsTheTest) {
    const char* was = std::getenv("CI");
    const std::string saved = was ? was : "";
    ::setenv("CI", "1", 1);
    EXPECT_FATAL_FAILURE(SKIP_OR_FAIL_ON_CI("no compositor"), "no compositor (CI must run this test)");
    if (was) {
        ::setenv("CI", saved.c_str(), 1);
    } else {
        ::unsetenv("CI");
    }
}

}  // namespace
}  // namespace mirovane::test
