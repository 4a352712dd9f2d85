#pragma once
// The update service: asks the site whether a newer signed release exists, and downloads,
// verifies and installs one. Both are asynchronous and run on the shared runtime; an
// installation that succeeds replaces the running executable (the caller then restarts).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.h"

namespace mirovane {

struct UpdateRelease {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

class Updater {
public:
    virtual ~Updater() = default;

    // One check: a newer release, none, or the failure text.
    virtual boost::asio::awaitable<Result<std::optional<UpdateRelease>>> check() = 0;
    // Download, signature check and installation; the failure text on any failure.
    virtual boost::asio::awaitable<Result<bool>> install(UpdateRelease release) = 0;
};

}  // namespace mirovane
