#pragma once
// The desktop side of a pair request: bring the popover up beside the tray icon and raise
// the pair-request notification. Both return at once; window work is handed to the
// event-loop thread. Callable from any thread.
#include <string>

namespace mirovane {

class PairPrompt {
public:
    virtual ~PairPrompt() = default;

    virtual void show_near_tray() = 0;
    // `name` is the phone's name as the pending request holds it (plain text, never markup).
    virtual void notify_pair_request(const std::string& name) = 0;
};

}  // namespace mirovane
