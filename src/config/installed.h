#pragma once
// Where the running program comes from. The installed layout is the one `cmake --install`
// (make install) and the Debian package (make package) make: PREFIX/bin/mirovane-helper,
// with the menu entry PREFIX/share/applications/com.tolvery.mirovane.helper.desktop beside
// it. The package puts it under /usr and dpkg lists its files; make install puts it under
// /usr/local by default, or under any prefix the user names, such as ~/.local.
#include <filesystem>

namespace mirovane {

// An installed copy of the helper rather than one run from a build folder.
bool is_installed_program(const std::filesystem::path& program);

// dpkg lists `program` among the files of the helper's installed package: the package
// manager owns it and updates it. Nothing else counts, whatever the folder: a build of the
// user's own, installed by make install or copied by hand (also into /usr), is the user's
// to replace. dpkg-query is asked (dpkg's database files are its own business), about
// `dpkg_database` when one is named, else the system's; without dpkg-query, or when it
// cannot answer, nothing is the package manager's.
bool installed_by_package_manager(const std::filesystem::path& program,
                                  const std::filesystem::path& dpkg_database = {});

}  // namespace mirovane
