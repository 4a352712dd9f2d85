#pragma once
// The record the desktop framework starts from. Built once per start from constants, the
// embedded page assets and the embedded icon; read-only afterwards.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/access_list.h"
#include "config/asset_table.h"
#include "config/content_security_policy.h"
#include "config/png_image.h"
#include "config/semver.h"

namespace mirovane {

enum class Theme { Dark };

// Settings the framework applies only on macOS; kept as data, no effect here.
struct WindowEffects {
    std::vector<std::string> effects{"liquidGlassRegular", "popover"};
    std::string state{"active"};
    double radius = 20;
    std::uint8_t red = 10, green = 10, blue = 11, alpha = 102;
    bool interactive = false;
};

// The one window, the popover. Width and height are logical pixels at creation; the
// program sets the height to fit the page afterwards.
struct WindowSpec {
    std::string label{"main"};
    std::string title{"Mirovane"};
    std::string url{"index.html"};
    int width = 360;
    int height = 620;
    bool create = true;
    bool resizable = false;
    bool transparent = true;
    bool visible = false;
    bool decorations = false;
    bool always_on_top = true;
    bool skip_taskbar = true;
    Theme theme = Theme::Dark;
    bool center = false;  // and no x, y: the program places the window itself
    bool focus = true;
    bool focusable = true;
    bool shadow = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    bool javascript_disabled = false;
    bool general_autofill_enabled = true;
    WindowEffects effects;
};

struct PageSettings {
    bool global_page_interface = true;
    // The page shows phone-supplied names, so it runs under a strict policy (the same text
    // is the page's meta tag).
    std::string content_security_policy{page_content_security_policy()};
};

// No endpoints and no insecure-transport switches: HTTPS with certificate and host checks.
struct UpdaterSettings {
    std::string pubkey;                     // 152 characters of standard base64
    std::string windows_install_mode{"passive"};
    nlohmann::json to_json() const;         // {"pubkey": ..., "windows": {"installMode": ...}}
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string short_name;
};

// Read only by other platforms' packagers; recorded, never used here.
struct PackagingData {
    std::string frontend_dist{"../ui"};
    std::vector<std::string> icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                   "icons/icon.icns", "icons/icon.ico"};
    int icon_resource_id = 32512;
    std::vector<int> icon_resource_sizes{16, 24, 32, 48, 64, 256};
    std::string file_description{"Mirovane Helper"};
    std::string company_name{"tolvery"};
    std::string file_version{"1.0.0"};
    int common_controls_version = 6;
    std::string macos_minimum_system_version{"10.13"};
    int dmg_window_width = 660, dmg_window_height = 400;
    int dmg_app_x = 180, dmg_app_y = 170;
    int dmg_applications_x = 480, dmg_applications_y = 170;
    std::string ios_minimum_system_version{"15.0"};
};

struct AppConfig {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    WindowSpec window;
    PageSettings page;
    nlohmann::json plugins;  // {"updater": UpdaterSettings::to_json()}
    UpdaterSettings updater;
    PackagingData packaging;
    PackageInfo package;
    std::optional<RgbaImage> default_icon;
    AccessAuthority access;
    AssetTable assets;
};

// Cannot fail: an icon that does not decode is left absent. Runs on the configuration
// thread of the program entry.
AppConfig build_app_config(AssetTable assets);

}  // namespace mirovane
