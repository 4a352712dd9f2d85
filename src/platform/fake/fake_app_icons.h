#pragma once
// In-process icons: a bitmap per app id, apps whose draw runs out of time, and a record of
// what was asked.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/app_icons.h"

namespace mirovane {

class FakeAppIcons : public AppIcons {
public:
    Result<std::optional<IconBitmap>> icon(const std::string& app_id, int size) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(app_id + "@" + std::to_string(size));
        if (late_.contains(app_id)) return err("the icon was not drawn in time");
        auto it = icons_.find(app_id);
        if (it == icons_.end()) return std::optional<IconBitmap>();
        return std::optional<IconBitmap>(it->second);
    }

    void set_icon(const std::string& app_id, IconBitmap bitmap) {
        std::lock_guard lock(mutex_);
        icons_[app_id] = std::move(bitmap);
    }
    // Until set back, every draw of this app runs out of time.
    void set_late(const std::string& app_id, bool late) {
        std::lock_guard lock(mutex_);
        if (late)
            late_.insert(app_id);
        else
            late_.erase(app_id);
    }
    // "<app id>@<size>" per request, in call order.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, IconBitmap> icons_;
    std::set<std::string> late_;
    std::vector<std::string> asked_;
};

}  // namespace mirovane
