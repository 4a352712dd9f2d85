#pragma once
// Carries out one InputCommand through an InputInjector: pointer moves (clamped to the
// virtual screen here, or by the desktop on a backend that moves relatively), four-step
// glides, buttons, clicks, the wheel, keys, chords and text. It keeps the list of keys
// pressed and not yet released. Used by the input worker thread only; no locking.
#include <chrono>
#include <functional>
#include <vector>

#include "platform/injection_error.h"
#include "input/input_command.h"
#include "platform/input_injector.h"

namespace mirovane {

using SleepFn = std::function<void(std::chrono::milliseconds)>;

class InputExecutor {
public:
    // `sleep` paces glides; tests pass one that records instead of sleeping.
    InputExecutor(InputInjector& injector, SleepFn sleep);

    InjectOutcome run(const InputCommand& cmd);
    InjectOutcome move_cursor_by(std::int32_t dx, std::int32_t dy);
    // Releases every held key, one call each, errors ignored (the queue has ended).
    void release_held_keys();
    const std::vector<InputKey>& held_keys() const { return held_; }

private:
    enum class KeyOp { Press, Release, Click };

    InjectOutcome glide(const input::Glide& g);
    InjectOutcome button(MouseButton b, bool down);
    InjectOutcome click(MouseButton b);
    InjectOutcome scroll(const input::Scroll& s);
    InjectOutcome key(InputKey k, KeyOp op);
    InjectOutcome combo(const input::Combo& c);
    InjectOutcome text(const std::string& s);
    InjectOutcome send(const std::vector<InjectedEvent>& events);

    InputInjector& injector_;
    SleepFn sleep_;
    std::vector<InputKey> held_;
};

}  // namespace mirovane
