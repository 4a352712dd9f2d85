/*
 * Keeps one timestamped copy of the built app list behind a mutex. list_apps rebuilds it from the
 * listing callback once the copy is 30 whole seconds old, and find_app reuses the copy whatever
 * its age.
 */
#include "apps/app_cache.h"

namespace mirovane::apps {

AppCache::AppCache(std::function<std::vector<StartApp>()> listing, Clock clock)
    : listing_(std::move(listing)), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::vector<AppEntry> AppCache::list_apps() {
    std::lock_guard lock(mutex_);
    // duration_cast truncates, so an age of 29.9 s counts as 29 s and is still fresh.
    if (slot_ && std::chrono::duration_cast<std::chrono::seconds>(clock_() - slot_->fetched_at) < kFresh)
        return slot_->apps;
    std::vector<StartApp> listing;
    try {
        listing = listing_();
    } catch (const std::exception&) {
        // A listing that fails gives an empty list, cached like any other.
    }
    auto apps = build_app_list(std::move(listing));
    // The time is taken after the listing finishes, so the age of a slow listing counts from its
    // end.
    slot_ = Slot{clock_(), std::move(apps)};
    return slot_->apps;
}

std::optional<AppEntry> AppCache::find_app(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        if (slot_)
            if (auto found = find_in(slot_->apps, id)) return found;
    }
    return find_in(list_apps(), id);
}

std::optional<AppEntry> AppCache::find_in(const std::vector<AppEntry>& apps, const std::string& id) {
    for (const auto& a : apps)
        if (a.id == id) return a;
    return std::nullopt;
}

}  // namespace mirovane::apps
