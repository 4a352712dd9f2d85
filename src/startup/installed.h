#pragma once
// Whether the running program is an installed copy of the helper rather than one run from
// a build folder. The installed layout is the one `cmake --install` and the Debian package
// make: PREFIX/bin/mirovane-helper, with the menu entry
// PREFIX/share/applications/com.tolvery.mirovane.helper.desktop beside it.
#include <filesystem>

namespace mirovane {

bool is_installed_program(const std::filesystem::path& program);

}  // namespace mirovane
