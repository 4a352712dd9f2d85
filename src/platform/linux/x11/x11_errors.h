#pragma once
// What the X11 input backend reports when a step fails, in this platform's words.
#include "platform/injection_error.h"
#include "platform/linux/input_translation.h"

namespace mirovane::x11 {

inline const InjectionError kNoDisplay{InjectionError::Kind::Simulate, "could not connect to the X display"};
inline const InjectionError kNoXtest{InjectionError::Kind::Simulate,
                                     "the X display has no XTEST extension to inject input"};
inline const InjectionError kNoXkb{InjectionError::Kind::Simulate, "the X display has no usable XKEYBOARD extension"};
inline const InjectionError kLost{InjectionError::Kind::Simulate, "the connection to the X display was lost"};
inline const InjectionError kRefused{InjectionError::Kind::Simulate, "the X server refused an input event"};
inline const InjectionError kNoKeymap{InjectionError::Kind::Mapping, "could not read the keyboard map of the X display"};
inline const InjectionError kNoSpareKeycode{InjectionError::Kind::Mapping,
                                            "no spare keycode is free to type a character that no key gives"};
inline const InjectionError kStopping{InjectionError::Kind::Simulate, "the helper is stopping and types no more"};
inline const InjectionError kNoButton{InjectionError::Kind::Simulate, "the pointer has no such button"};
inline const InjectionError& kBadEvent = linux_input::kMeaninglessEvent;

}  // namespace mirovane::x11
