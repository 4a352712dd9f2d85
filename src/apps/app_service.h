#pragma once
// What phones do with the computer's apps: the list, opening an app by its phone id,
// opening an https page, and app icons. Calls block (the desktop, process starts, icon
// drawing): sessions run them on the blocking pool. Thread-safe.
#include <map>
#include <memory>
#include <mutex>

#include "apps/app_cache.h"
#include "platform/app_icons.h"
#include "platform/apps.h"
#include "platform/desktop_apps.h"

namespace mirovane::apps {

class AppService : public Apps {
public:
    static constexpr int kIconSize = 64;

    AppService(std::shared_ptr<DesktopApps> desktop, std::shared_ptr<AppIcons> icons, AppCache::Clock clock = {});

    std::vector<AppEntry> list_apps() override;
    Result<void> open_app(const std::string& id) override;
    Result<void> open_url(const std::string& url) override;
    // Made once per app and kept for the process's life, a failure too; an id not in the
    // app list, or a draw that ran out of time, gives nothing and is not remembered.
    std::optional<std::string> app_icon(const std::string& id) override;

private:
    std::shared_ptr<DesktopApps> desktop_;
    std::shared_ptr<AppIcons> icons_;
    AppCache cache_;
    std::mutex icon_mutex_;
    std::map<std::string, std::optional<std::string>> icon_cache_;
};

}  // namespace mirovane::apps
