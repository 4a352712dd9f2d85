// The helper installed like a desktop program: `cmake --install` into a prefix of the
// test's own, and the Debian package built, installed with apt, run and removed again.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/host_process.h"
#include "platform/linux/autostart_xdg.h"
#include "config/installed.h"
#include "support/dbus_bus.h"
#include "support/environment.h"
#include "support/read_file.h"
#include "support/run_tool.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;
using e2e::HostOptions;
using e2e::HostProcess;
using test::read_file;
using namespace std::chrono_literals;

constexpr const char* kAppId = "com.tolvery.mirovane.helper";

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A tool's exit code and output; -1 when it cannot start.
test::ToolRun tool(std::vector<std::string> argv) { return test::run_tool(std::move(argv)).value_or(test::ToolRun{}); }

// The same with what it writes to standard error among its output, and nothing to read.
test::ToolRun tool_said(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" </dev/null 2>&1"});
    return tool(std::move(argv));
}

// The program's sections hold no debug information.
void expect_no_debug_information(const fs::path& program) {
    const auto sections = tool({"readelf", "--section-headers", "--wide", program.string()});
    ASSERT_EQ(sections.exit_code, 0) << program;
    EXPECT_NE(sections.out.find(" .symtab "), std::string::npos) << sections.out;
    EXPECT_EQ(sections.out.find(" .debug_"), std::string::npos) << sections.out;
}

// `program` fails its start without a data folder (no HOME, no XDG_DATA_HOME): the crash log
// it leaves names the function of every frame inside the program.
void expect_crash_log_names_functions(const fs::path& program, const fs::path& state) {
    const auto run = tool_said({"env", "-i", "PATH=/usr/bin:/bin", "XDG_STATE_HOME=" + state.string(), program.string()});
    EXPECT_EQ(run.exit_code, 101) << run.out;
    std::ifstream log(state / "Mirovane Helper" / "crash.log");
    std::size_t frames = 0;
    const std::string inside = " in " + program.string();
    for (std::string line; std::getline(log, line);) {
        // " 3# mirovane::panic(...) in /usr/bin/mirovane-helper"; without a name, an address.
        const auto hash = line.find("# ");
        if (hash == std::string::npos || !line.ends_with(inside)) continue;
        ++frames;
        EXPECT_NE(line.compare(hash + 2, 2, "0x"), 0) << line;
    }
    EXPECT_GE(frames, 3u) << "no backtrace in the crash log: " << run.out;
}

// Width and height from a PNG file's header.
std::optional<std::array<std::uint32_t, 2>> png_size(const fs::path& p) {
    const std::string bytes = read_file(p);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::array{be32(16), be32(20)};
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("mirovane-install-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path autostart_entry_file() const { return root_ / "home" / "config" / "autostart" / "mirovane-helper.desktop"; }

    // Starts `program` as a user would with no display: the console shell, on a session
    // bus of its own with nothing on it, in a home of the test's own. True once it said
    // it is ready; `check` then runs while it still runs, and "quit" ends it.
    void run_until_ready(const fs::path& program, const std::function<void(HostProcess&)>& check = {}) {
        auto bus = test::DbusBus::start(test::DbusBus::Kind::SessionWithoutServices);
        ASSERT_TRUE(bus);
        const fs::path home = root_ / "home";
        HostOptions options;
        options.exe = program;
        options.capture_stderr = true;
        options.env = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                       "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                       "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string()};
        HostProcess helper(home, 0, options);
        auto ready = helper.wait_for([](const nlohmann::json& j) { return j.is_object() && j.value("event", "") == "ready"; },
                                     30s);
        ASSERT_TRUE(ready) << helper.stderr_text();
        if (check) check(helper);
        helper.send_line("quit");
        EXPECT_EQ(helper.stop(SIGTERM, 10s), 0) << helper.stderr_text();
    }

    // The files of the installed layout under `prefix` are all there and valid, the menu
    // entry starting `program`.
    void expect_layout(const fs::path& prefix, const fs::path& program) {
        const fs::path share = prefix / "share";
        EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;

        const fs::path entry = share / "applications" / (std::string(kAppId) + ".desktop");
        auto validated = tool({"desktop-file-validate", entry.string()});
        EXPECT_EQ(validated.exit_code, 0) << validated.out;
        EXPECT_EQ(validated.out, "");
        const std::string entry_text = read_file(entry);
        EXPECT_EQ(autostart_entry_program(entry_text), program.string());
        EXPECT_NE(entry_text.find("\nIcon=" + std::string(kAppId) + "\n"), std::string::npos) << entry_text;

        const fs::path metainfo = share / "metainfo" / (std::string(kAppId) + ".metainfo.xml");
        auto checked = tool({"appstreamcli", "validate", "--no-net", "--pedantic", "--no-color", metainfo.string()});
        EXPECT_EQ(checked.exit_code, 0) << checked.out;
        EXPECT_NE(read_file(metainfo).find("<launchable type=\"desktop-id\">" + entry.filename().string() + "</launchable>"),
                  std::string::npos);

        const fs::path hicolor = share / "icons" / "hicolor";
        for (std::uint32_t size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            SCOPED_TRACE(size);
            const auto png = hicolor / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (std::string(kAppId) + ".png");
            EXPECT_EQ(png_size(png), (std::array{size, size}));
        }
        EXPECT_TRUE(fs::is_regular_file(hicolor / "scalable" / "apps" / (std::string(kAppId) + ".svg")));

        // The terms of the typefaces and icons compiled into the page come along.
        const std::string copyright = read_file(share / "doc" / "mirovane-helper" / "copyright");
        EXPECT_NE(copyright.find("License: OFL-1.1\n SIL OPEN FONT LICENSE Version 1.1"), std::string::npos) << copyright;
        EXPECT_NE(copyright.find("License: ISC\n Permission to use"), std::string::npos) << copyright;

        expect_no_debug_information(program);
        expect_crash_log_names_functions(program, root_ / "state");
    }

    fs::path root_;
};

const fs::path kBuiltProgram = fs::path(MIROVANE_BINARY_DIR) / "mirovane-helper";

// `make install` into a prefix whose path has a space, as the user would call it; the build
// itself is the test's own, already made.
TEST_F(Installed, MakeInstallLaysOutTheProgramWithItsMenuEntryIconsAndMetadata) {
    const fs::path prefix = root_ / "my programs";
    auto installed = tool_said({"env", "-u", "MAKEFLAGS", "-u", "MAKELEVEL", "-u", "MFLAGS", "make", "-C",
                                MIROVANE_SOURCE_DIR, "-o", "build", "-o", "program", "install",
                                "BUILD=" MIROVANE_BINARY_DIR, "PREFIX=" + prefix.string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out;
    const fs::path program = prefix / "bin" / "mirovane-helper";
    expect_layout(prefix, program);
    // The user's own install: updates replace it, the package manager has no say.
    EXPECT_FALSE(installed_by_package_manager(program));

    // "Open at login" made by a run from the build folder now starts the installed program,
    // and what it writes from now on does too.
    write_text(autostart_entry_file(), autostart_entry("Mirovane Helper", kBuiltProgram.string()));
    run_until_ready(program, [&](HostProcess& helper) {
        EXPECT_EQ(autostart_entry_program(read_file(autostart_entry_file())), program.string());
        EXPECT_FALSE(helper.command("plugin:autostart|disable").contains("err"));
        EXPECT_FALSE(helper.command("plugin:autostart|enable").contains("err"));
        EXPECT_EQ(autostart_entry_program(read_file(autostart_entry_file())), program.string());
    });
}

// A run from the build folder leaves the entry alone: the installed program keeps it.
TEST_F(Installed, ARunFromTheBuildFolderLeavesTheInstalledProgramsEntry) {
    const std::string entry = autostart_entry("Mirovane Helper", "/usr/bin/mirovane-helper");
    write_text(autostart_entry_file(), entry);
    run_until_ready(kBuiltProgram);
    EXPECT_EQ(read_file(autostart_entry_file()), entry);
}

// Serialises the package tests of every build on this machine: each installs the same
// package name system-wide.
class MachineLock {
public:
    MachineLock() : fd_(::open("/tmp/mirovane-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~MachineLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_;
};

// Whether dpkg has the package in any state but gone.
bool package_known() {
    const std::string status = tool({"dpkg-query", "-W", "-f=${db:Status-Status}", "mirovane-helper"}).out;
    return !status.empty() && status != "not-installed";
}

TEST_F(Installed, TheDebianPackageInstallsRunsAndRemovesWithApt) {
    auto made = tool({"cpack", "--config", std::string(MIROVANE_BINARY_DIR) + "/CPackConfig.cmake", "-B",
                      (root_ / "package").string()});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    const fs::path deb = root_ / "package" / "mirovane-helper_1.0.0_amd64.deb";
    ASSERT_TRUE(fs::is_regular_file(deb)) << made.out;

    // Its dependencies are the Debian packages of the libraries the program links.
    const std::string depends = tool({"dpkg-deb", "-f", deb.string(), "Depends"}).out;
    std::set<std::string> names;
    std::istringstream each(depends);
    for (std::string item; std::getline(each, item, ',');) {
        std::istringstream words(item);
        std::string name;
        if (words >> name) names.insert(name);
    }
    for (const char* package : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23", "libsecret-1-0", "libpulse0",
                                "libdbusmenu-glib4", "libxcb-xtest0"})
        EXPECT_TRUE(names.count(package)) << package << " in " << depends;
    // The description keeps its own punctuation.
    EXPECT_NE(tool({"dpkg-deb", "-f", deb.string(), "Description"}).out.find("allows; every"), std::string::npos);

    // Debian's checks find no error; the symbol table the program keeps is the one override,
    // so its debug information is checked for here.
    const auto checked = tool_said({"lintian", "--no-cfg", "--fail-on", "error", deb.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out;
    EXPECT_EQ(checked.out.find("\nE: "), std::string::npos) << checked.out;
    const fs::path unpacked = root_ / "unpacked";
    ASSERT_EQ(tool({"dpkg-deb", "-x", deb.string(), unpacked.string()}).exit_code, 0);
    expect_no_debug_information(unpacked / "usr" / "bin" / "mirovane-helper");

    // A developer's machine may not allow it; CI must run it.
    if (::geteuid() != 0) SKIP_OR_FAIL_ON_CI("installing the package needs root");
    ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);
    MachineLock lock;
    const std::string lock_wait = "DPkg::Lock::Timeout=600";
    auto removed = [&] {
        return tool({"apt-get", "purge", "-y", "-q", "-o", lock_wait, "mirovane-helper"});
    };
    // A run stopped between installing and removing (killed, the machine shut down) leaves
    // this mark: the package it left is this test's, not the machine's.
    const fs::path mark = "/var/tmp/mirovane-package-test.installed";
    if (fs::exists(mark) && package_known()) {
        auto taken_off = removed();
        ASSERT_EQ(taken_off.exit_code, 0) << taken_off.out;
    }
    fs::remove(mark);
    // The machine is left as it was found: a helper installed before is not touched, and
    // nothing else is installed beside the package.
    if (package_known() || fs::exists("/usr/bin/mirovane-helper"))
        SKIP_OR_FAIL_ON_CI("a mirovane-helper is installed on this machine already");
    const std::string plan = tool({"apt-get", "install", "-s", "--no-download", "--no-install-recommends", deb.string()}).out;
    std::size_t installs = 0;
    for (std::size_t at = 0; (at = plan.find("\nInst ", at)) != std::string::npos; ++at) ++installs;
    if (installs != 1) SKIP_OR_FAIL_ON_CI("installing would add other packages too:\n" + plan);

    std::ofstream(mark) << "mirovane-helper\n";
    // Armed before installing: an installation that fails halfway is taken off too.
    struct Purge {
        std::function<test::ToolRun()> run;
        ~Purge() {
            if (run) run();
        }
    } purge_on_failure{removed};
    // Nothing to fetch (checked above); apt refuses --no-download for a package file.
    auto added = tool({"apt-get", "install", "-y", "-q", "--no-install-recommends", "-o", lock_wait, deb.string()});
    ASSERT_EQ(added.exit_code, 0) << added.out;
    const std::string files = tool({"dpkg", "-L", "mirovane-helper"}).out;

    expect_layout("/usr", "/usr/bin/mirovane-helper");
    // Updates leave it to the package manager.
    EXPECT_TRUE(installed_by_package_manager("/usr/bin/mirovane-helper"));
    run_until_ready("/usr/bin/mirovane-helper", [&](HostProcess& helper) {
        EXPECT_FALSE(helper.command("plugin:autostart|enable").contains("err"));
        EXPECT_EQ(autostart_entry_program(read_file(autostart_entry_file())), "/usr/bin/mirovane-helper");
    });

    purge_on_failure.run = nullptr;
    auto purged = removed();
    ASSERT_EQ(purged.exit_code, 0) << purged.out;
    fs::remove(mark);
    EXPECT_FALSE(package_known());
    EXPECT_FALSE(installed_by_package_manager("/usr/bin/mirovane-helper"));
    std::istringstream listed(files);
    for (std::string path; std::getline(listed, path);) {
        if (!path.empty() && !fs::is_directory(path)) {
            EXPECT_FALSE(fs::exists(path)) << path;
        }
    }
}

}  // namespace
}  // namespace mirovane
