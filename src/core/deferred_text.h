#pragma once
// A text given outright or worked out only when someone asks for it, e.g. an address
// whose source must not be read at start-up.
#include <functional>
#include <string>
#include <utility>

namespace mirovane {

class DeferredText {
public:
    DeferredText() = default;
    // Implicit: a plain text serves wherever a deferred one is asked for.
    DeferredText(std::string text) : make_([text = std::move(text)] { return text; }) {}
    DeferredText(const char* text) : DeferredText(std::string(text)) {}
    explicit DeferredText(std::function<std::string()> make) : make_(std::move(make)) {}

    // Empty when nothing was given.
    std::string get() const { return make_ ? make_() : std::string(); }
    explicit operator bool() const { return static_cast<bool>(make_); }

private:
    std::function<std::string()> make_;
};

}  // namespace mirovane
