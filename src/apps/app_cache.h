#pragma once
// The app list, kept for 30 seconds. One lock covers the whole refresh, so a burst of
// requests lists the desktop's apps once and every caller gets that fresh list.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/app_list.h"

namespace mirovane::apps {

class AppCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kFresh{30};

    // `listing` is the desktop's raw listing; `clock` the steady clock when empty.
    explicit AppCache(std::function<std::vector<StartApp>()> listing, Clock clock = {});

    // The cached list while it is younger than 30 whole seconds, else a new one (an empty
    // one too is kept and reused).
    std::vector<AppEntry> list_apps();
    // The entry with this phone id from the cached list of any age; only when it is not
    // there (or nothing is cached) does it list again.
    std::optional<AppEntry> find_app(const std::string& id);

private:
    struct Slot {
        std::chrono::steady_clock::time_point fetched_at;
        std::vector<AppEntry> apps;
    };
    static std::optional<AppEntry> find_in(const std::vector<AppEntry>& apps, const std::string& id);

    std::function<std::vector<StartApp>()> listing_;
    Clock clock_;
    std::mutex mutex_;
    std::optional<Slot> slot_;
};

}  // namespace mirovane::apps
