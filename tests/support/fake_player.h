#pragma once
// An MPRIS media player for tests: a python3-dbusmock object on a private bus, owning
// org.mpris.MediaPlayer2.<suffix> with /org/mpris/MediaPlayer2. Properties are set in
// GVariant text form and changed the way a real player changes them.
#include <sys/types.h>

#include <memory>
#include <string>

namespace mirovane::test {

class FakePlayer {
public:
    // Nothing when python3-dbusmock is missing or the player does not appear on the bus.
    static std::unique_ptr<FakePlayer> start(const std::string& bus_address, const std::string& suffix);
    ~FakePlayer();
    FakePlayer(const FakePlayer&) = delete;
    FakePlayer& operator=(const FakePlayer&) = delete;

    // Adds properties to an interface, e.g. add("org.mpris.MediaPlayer2.Player",
    // "{'PlaybackStatus': <'Playing'>}"). False when the call failed.
    bool add(const std::string& interface, const std::string& properties);
    // Changes one property of org.mpris.MediaPlayer2.Player, e.g. set("PlaybackStatus", "'Paused'").
    bool set(const std::string& property, const std::string& value);

    const std::string& bus_name() const { return bus_name_; }

private:
    FakePlayer(pid_t pid, std::string address, std::string bus_name)
        : pid_(pid), address_(std::move(address)), bus_name_(std::move(bus_name)) {}
    bool call(const std::string& interface, const std::string& method, const std::string& args);

    pid_t pid_;
    std::string address_;
    std::string bus_name_;
};

}  // namespace mirovane::test
