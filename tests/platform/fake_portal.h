#pragma once
// A stand-in for the desktop portal's remote-desktop interface on a test's private bus. It
// answers CreateSession and SelectDevices at once (SelectDevices as told), answers Start as
// told (the consent dialog), records every notify call as text ("NotifyPointerMotion 5 -3")
// and each session closed by its client, and can end the session as a desktop would. Runs
// on a thread of its own.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace mirovane::test {

class FakePortal {
public:
    enum class Answer { Grant, Refuse, GrantNothing, Hold };

    // Nothing when it cannot own the portal's name on the bus.
    static std::unique_ptr<FakePortal> start(const std::string& bus_address);
    ~FakePortal();

    // How the next Starts are answered; Hold leaves them open until `answer_held`.
    void set_answer(Answer answer);
    bool answer_held(Answer answer);
    // While silent, notify calls are recorded but not answered; the end of the silence
    // answers them, late.
    void set_silent(bool silent);
    // Falls silent at the first notify call recorded as `call` ("NotifyKeyboardKeycode 29 1").
    void silence_at(const std::string& call);
    // Whether the next SelectDevices are refused.
    void refuse_devices(bool refuse);
    int starts() const;
    std::string last_session() const;
    // The sessions their client closed, in order; waits until `n` are.
    std::vector<std::string> closed_sessions() const;
    bool wait_closed(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Emits Closed on the latest session.
    void close_session();
    std::vector<std::string> calls() const;
    // Waits until `n` notify calls have come.
    bool wait_calls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    struct State;

private:
    explicit FakePortal(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace mirovane::test
