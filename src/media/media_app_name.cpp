/*
 * Cuts a media source app id down to a short display name with a series of trims.
 */
#include "media/media_app_name.h"

namespace mirovane {

std::string media_app_name(std::string_view id) {
    if (auto bang = id.rfind('!'); bang != std::string_view::npos) id.remove_prefix(bang + 1);
    if (id.ends_with(".exe")) id.remove_suffix(4);
    // The ".exe" must go first: otherwise this last-dot cut would turn "Player.exe" into "exe".
    if (auto dot = id.rfind('.'); dot != std::string_view::npos) id.remove_prefix(dot + 1);
    if (auto underscore = id.find('_'); underscore != std::string_view::npos) id = id.substr(0, underscore);
    return std::string(id);
}

}  // namespace mirovane
