#pragma once
// Phone commands to input-worker actions. Pure functions without state; any thread.
#include <optional>
#include <string_view>

#include "input/input_command.h"
#include "secure/messages.h"

namespace mirovane {

// The action for one pointer, wheel, button, key, text or action command, or nothing
// (zero movement, an unknown key or action, empty text, or a command the session serves
// itself). `glide` is set on Bluetooth sessions: pointer moves become short glides there.
std::optional<InputCommand> to_input_command(Command cmd, bool glide);

// True exactly for "next", "prev", "mute", "volup", "voldown" and "playpause".
bool is_media_key(std::string_view name);

// The phone's key names (byte-exact); any other single character is a Unicode key, with
// 'A'-'Z' lowered.
std::optional<InputKey> key_for_name(std::string_view name);

// "right" and "middle"; every other text is the left button.
MouseButton button_for_name(std::string_view name);

}  // namespace mirovane
