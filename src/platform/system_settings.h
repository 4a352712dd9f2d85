#pragma once
// Opens one of the desktop's settings pages ("bluetooth", "accessibility", ...). The page
// name only selects among fixed command lines; it never reaches one.
#include <string_view>

#include "core/result.h"

namespace mirovane {

class SystemSettings {
public:
    virtual ~SystemSettings() = default;
    // Starts the settings program without waiting for it; a clear text when this desktop
    // has no known settings page or the program cannot be started.
    virtual Result<void> open(std::string_view page) = 0;
};

}  // namespace mirovane
