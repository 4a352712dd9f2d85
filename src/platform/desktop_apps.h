#pragma once
// The desktop's launchable applications: the raw listing, starting one, and handing an
// https address to the default browser. Every call may block (desktop database, process
// start): call from blocking-pool jobs. Calls may come from several threads at once.
#include <memory>
#include <string>
#include <vector>

namespace mirovane {

struct StartApp {
    std::string name;    // display name
    std::string app_id;  // the desktop's own application id
    bool operator==(const StartApp&) const = default;
};

class DesktopApps {
public:
    virtual ~DesktopApps() = default;
    // Every app the desktop's menus show, in the desktop's order; any failure gives an
    // empty list.
    virtual std::vector<StartApp> list() = 0;
    // Starts the app; false when it could not be started.
    virtual bool launch_app(const std::string& app_id) = 0;
    // Opens an already checked and serialised https address with the default handler,
    // passed on byte for byte; false when there is no handler or it could not start.
    virtual bool open_https(const std::string& url) = 0;
};

}  // namespace mirovane
