/*
 * Carries out phones' app requests on top of the desktop interface. The list and id lookups go
 * through an AppCache over the desktop's listing, and addresses must pass parse_https_url before
 * the desktop opens them. Icons are drawn through AppIcons, turned into base64 PNG and remembered
 * per phone id.
 */
#include "apps/app_service.h"

#include "apps/https_url.h"
#include "apps/icon_png.h"

namespace mirovane::apps {

AppService::AppService(std::shared_ptr<DesktopApps> desktop, std::shared_ptr<AppIcons> icons, AppCache::Clock clock)
    : desktop_(std::move(desktop)),
      icons_(std::move(icons)),
      cache_([desktop = desktop_] { return desktop->list(); }, std::move(clock)) {}

std::vector<AppEntry> AppService::list_apps() { return cache_.list_apps(); }

Result<void> AppService::open_app(const std::string& id) {
    auto entry = cache_.find_app(id);
    if (!entry) return err("unknown");
    if (!desktop_->launch_app(entry->app_id)) return err("failed");
    return {};
}

Result<void> AppService::open_url(const std::string& url) {
    auto checked = parse_https_url(url);
    if (!checked) return err("bad_url");
    if (!desktop_->open_https(*checked)) return err("failed");
    return {};
}

std::optional<std::string> AppService::app_icon(const std::string& id) {
    {
        std::lock_guard lock(icon_mutex_);
        if (auto it = icon_cache_.find(id); it != icon_cache_.end()) return it->second;
    }
    auto entry = cache_.find_app(id);
    if (!entry) return std::nullopt;
    // Drawn outside the lock: two requests for one app may both draw it; the later wins.
    std::optional<std::string> png;
    // With no icon source, every id found in the list remembers an empty answer.
    if (icons_) {
        auto drawn = icons_->icon(entry->app_id, kIconSize);
        if (!drawn) return std::nullopt;  // no answer in time: ask the desktop again next time
        // A draw that succeeds with no bitmap leaves png empty, and that empty answer is
        // remembered as well.
        if (*drawn) png = icon_png_base64(std::move(**drawn));
    }
    std::lock_guard lock(icon_mutex_);
    icon_cache_[id] = png;
    return png;
}

}  // namespace mirovane::apps
