// Telling an installed helper from one run from a build folder, by the layout around it.
#include "startup/installed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace mirovane {
namespace {

TEST(InstalledProgram, OnlyTheInstalledLayoutCounts) {
    // The folder name carries the process id so parallel test processes never share a tree, and
    // the remove_all clears what an aborted earlier run left behind.
    const auto root = std::filesystem::temp_directory_path() / ("mirovane-installed-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    // Only whether a file exists matters here, so each file gets one byte, and its parent folders
    // are created first.
    auto touch = [](const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    touch(root / "usr/bin/mirovane-helper");
    touch(root / "usr/share/applications/com.tolvery.mirovane.helper.desktop");
    touch(root / "bare/bin/mirovane-helper");  // no menu entry beside it
    // The menu entry next to this one exists, yet the case expects false, so the program's own
    // name matters and not just any entry being present.
    touch(root / "other/bin/other-helper");
    touch(root / "other/share/applications/com.tolvery.mirovane.helper.desktop");
    // From build/, the entry at the root's share/applications sits at ../share/applications, yet
    // this case is false, so an entry alone without the bin layout is not enough.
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
    // An empty path gives false rather than an error.
    EXPECT_FALSE(is_installed_program({}));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace mirovane
