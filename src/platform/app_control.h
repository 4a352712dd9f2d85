#pragma once
// Ending or restarting the whole application. Callable from any thread; both return at
// once and the event loop winds down afterwards.
namespace mirovane {

class AppControl {
public:
    virtual ~AppControl() = default;
    virtual void exit(int code) = 0;
    // Starts the executable again (after an update replaced it), then exits.
    virtual void restart() = 0;
};

}  // namespace mirovane
