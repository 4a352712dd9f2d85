// Telling an installed helper from one run from a build folder, by the layout around it.
#include "config/installed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace mirovane {
namespace {

TEST(InstalledProgram, OnlyTheInstalledLayoutCounts) {
    const auto root = std::filesystem::temp_directory_path() / ("mirovane-installed-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto touch = [](const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    touch(root / "usr/bin/mirovane-helper");
    touch(root / "usr/share/applications/com.tolvery.mirovane.helper.desktop");
    touch(root / "bare/bin/mirovane-helper");  // no menu entry beside it
    touch(root / "other/bin/other-helper");
    touch(root / "other/share/applications/com.tolvery.mirovane.helper.desktop");
    touch(root / "build/mirovane-helper");
    touch(root / "share/applications/com.tolvery.mirovane.helper.desktop");
    struct Case { const char* program; bool installed; } cases[] = {
        {"usr/bin/mirovane-helper", true},
        {"bare/bin/mirovane-helper", false},
        {"other/bin/other-helper", false},
        {"build/mirovane-helper", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(is_installed_program(root / c.program), c.installed);
    }
    EXPECT_FALSE(is_installed_program({}));
    std::filesystem::remove_all(root);
}

// A dpkg database of the test's own: installed packages, each with its list of files.
struct DpkgDatabase {
    std::filesystem::path dir;
    void add(const std::string& package, const std::string& files) {
        std::filesystem::create_directories(dir / "info");
        std::ofstream(dir / "status", std::ios::app) << "Package: " << package << "\nStatus: install ok installed"
                                                     << "\nArchitecture: amd64\nVersion: 1.0.0\n"
                                                        "Maintainer: Someone <someone@example.org>\n"
                                                        "Description: a package\n\n";
        std::ofstream(dir / "info" / (package + ".list")) << files;
    }
};

// Only what dpkg says the helper's installed package holds is the package manager's: the
// folder alone says nothing (the user's own build may live under /usr too, and the
// package's under any path).
TEST(InstalledProgram, ThePackageManagerOwnsOnlyWhatDpkgSaysThePackageHolds) {
    const auto root = std::filesystem::temp_directory_path() / ("mirovane-dpkg-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    DpkgDatabase installed{root / "installed"};
    installed.add("mirovane-helper",
                  "/.\n/usr\n/usr/bin\n/usr/bin/mirovane-helper\n"
                  "/usr/share/applications/com.tolvery.mirovane.helper.desktop\n");
    installed.add("other-helper", "/usr/bin/other-helper\n");
    const auto home = std::filesystem::path("/home/someone");
    struct Case { std::filesystem::path program; bool owned; } cases[] = {
        {"/usr/bin/mirovane-helper", true},             // make package, installed by dpkg
        {"/usr/bin/../bin/mirovane-helper", true},
        {"/usr/local/bin/mirovane-helper", false},      // make install
        {home / ".local/bin/mirovane-helper", false},   // make install PREFIX=~/.local
        {home / "src/mirovane/build/mirovane-helper", false},
        {"/usr/bin/other-helper", false},               // another package's file
        {"/usr/sbin/mirovane-helper", false},           // copied by hand
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(installed_by_package_manager(c.program, installed.dir), c.owned);
    }
    // Without a database dpkg can read, nothing is the package manager's.
    EXPECT_FALSE(installed_by_package_manager("/usr/bin/mirovane-helper", root / "missing"));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace mirovane
