#pragma once
// App icons through the user's GTK icon theme.
#include <memory>

#include "platform/app_icons.h"

namespace mirovane {

// The desktop entry's icon through the user's GTK icon theme, drawn on threads of its own;
// defined by mirovane_app_icons_gtk.
std::unique_ptr<AppIcons> make_gtk_app_icons();

}  // namespace mirovane
