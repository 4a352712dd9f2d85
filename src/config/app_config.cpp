/*
 * Fills the framework's start record from the identity constants, the build's updater key, the
 * embedded icon and the caller's asset table, and serialises the updater settings into the plugin
 * map.
 */
#include "config/app_config.h"

#include "config/app_identity.h"
#include "config/minisign_key.h"
#include "config/window_icon.h"

namespace mirovane {

nlohmann::json UpdaterSettings::to_json() const {
    return {{"pubkey", pubkey}, {"windows", {{"installMode", windows_install_mode}}}};
}

AppConfig build_app_config(AssetTable assets) {
    AppConfig config;
    config.product_name = kProductName;
    config.main_binary_name = kMainBinaryName;
    config.version = kVersion;
    config.identifier = kIdentifier;
    config.updater.pubkey = updater_pubkey();
    // This must follow the pubkey assignment, because to_json reads the key at this moment.
    config.plugins = {{"updater", config.updater.to_json()}};
    config.default_icon = default_window_icon();
    config.package = PackageInfo{
        .name = std::string(kProductName),
        .version = parse_semver(kVersion).value(),
        .authors = {},
        .description = {},
        .short_name = std::string(kMainBinaryName),
    };
    config.access = build_access_authority();
    config.assets = assets;
    return config;
}

}  // namespace mirovane
