#pragma once
// The launchable desktop apps a phone can list, open and see icons of, and opening of
// https pages. Every call may block (desktop database, process start, icon rendering):
// sessions run them on the blocking pool. Calls may come from several threads at once.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace mirovane {

struct AppEntry {
    std::string id;      // the phone's id: 12 characters of URL-safe base64
    std::string name;    // at most 60 characters
    std::string app_id;  // the desktop's own application id
    bool operator==(const AppEntry&) const = default;
};

class Apps {
public:
    virtual ~Apps() = default;

    // The app list in display order; whatever goes wrong gives an empty list.
    virtual std::vector<AppEntry> list_apps() = 0;
    // Starts the app with this phone id; error "unknown" (no such app) or "failed".
    virtual Result<void> open_app(const std::string& id) = 0;
    // Opens an https address in the default browser; error "bad_url" or "failed".
    virtual Result<void> open_url(const std::string& url) = 0;
    // Standard base64 of a PNG of the app's icon, or nothing when none can be made.
    virtual std::optional<std::string> app_icon(const std::string& id) = 0;
};

}  // namespace mirovane
