#pragma once
// Activating the running helper over D-Bus.
#include <memory>
#include <optional>
#include <string>

#include "platform/helper_activation.h"

namespace mirovane {

// Over D-Bus: the running helper owns the application identifier as its bus name and offers
// org.freedesktop.Application's Activate at /com/tolvery/mirovane/helper, on the bus at
// `address` (the session bus when none).
std::shared_ptr<HelperActivation> make_dbus_helper_activation(std::optional<std::string> address = std::nullopt);

}  // namespace mirovane
