// App icons drawn on their own threads while GTK runs with a display in this process: the
// icon theme is the screen's, followed as it changes. One test per process: GLib reads
// its folders once, so they are set before anything of GLib runs.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/app_icons.h"
#include "platform/linux/icons/app_icons_gtk.h"
#include "support/png_writer.h"
#include "support/xvfb.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A theme that inherits hicolor, with the test's icon in one colour.
void write_theme(const fs::path& icons, const std::string& name, std::array<std::uint8_t, 4> rgba) {
    const fs::path dir = icons / name;
    write_file(dir / "index.theme", "[Icon Theme]\nName=" + name + "\nInherits=hicolor\nDirectories=48x48/apps\n\n"
                                    "[48x48/apps]\nSize=48\nType=Threshold\n");
    auto png = test::png_bytes(48, 48, [&](std::uint32_t, std::uint8_t* row) {
        for (int x = 0; x < 48; ++x) std::copy(rgba.begin(), rgba.end(), row + x * 4);
    });
    ASSERT_TRUE(png);
    fs::create_directories(dir / "48x48" / "apps");
    std::ofstream(dir / "48x48" / "apps" / "mirovane-test-themed.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// The middle pixel's B, G, R, A of the app's icon, drawn on a drawing thread while this
// thread runs GTK's loop.
std::optional<std::array<std::uint8_t, 4>> middle(AppIcons& icons) {
    auto drawn = std::async(std::launch::async, [&] { return icons.icon("themed.desktop", 64); });
    while (drawn.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    auto result = drawn.get();
    if (!result.ok() || !*result) return std::nullopt;
    const IconBitmap& b = **result;
    const std::size_t at = ((b.height / 2) * b.width + b.width / 2) * 4;
    return std::array<std::uint8_t, 4>{b.bgra[at], b.bgra[at + 1], b.bgra[at + 2], b.bgra[at + 3]};
}

TEST(GtkAppIcons, TheThemeIsTheScreensAndFollowsIt) {
    const fs::path dir = fs::temp_directory_path() / ("mirovane_icons_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path data = dir / "data";
    write_file(data / "applications" / "themed.desktop",
               "[Desktop Entry]\nType=Application\nName=Themed\nExec=true\nIcon=mirovane-test-themed\n");
    write_theme(data / "icons", "hicolor", {0, 128, 0, 255});
    write_theme(data / "icons", "MirovaneFile", {0, 0, 255, 255});
    write_theme(data / "icons", "MirovaneScreen", {255, 0, 0, 255});
    // Without a settings daemon on the display, GTK takes the screen's theme from its file.
    write_file(dir / "config" / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-icon-theme-name=MirovaneFile\n");
    fs::create_directories(dir / "system");
    fs::create_directory_symlink("/usr/share/mime", dir / "system" / "mime");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir / "system-config").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    auto xvfb = test::Xvfb::start();
    ASSERT_TRUE(xvfb);
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    auto icons = make_gtk_app_icons();
    // B, G, R, A.
    EXPECT_EQ(middle(*icons), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", "MirovaneScreen", nullptr);
    EXPECT_EQ(middle(*icons), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    icons.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mirovane
