// The private X server and buses come up, answer, and go away with their owners.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/dbus_bus.h"
#include "support/xvfb.h"

namespace mirovane::test {
namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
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
        EXPECT_NE(run("xdpyinfo -display " + x->display() + " 2>&1").find("800x600 pixels"), std::string::npos);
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
        EXPECT_NE(run("dbus-send --bus='" + bus->address() +
                      "' --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId 2>&1")
                      .find("string"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace mirovane::test
