#pragma once
// In-process icons: a bitmap per app id, and a record of what was asked.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_icons.h"

namespace mirovane {

class FakeAppIcons : public AppIcons {
public:
    std::optional<IconBitmap> icon(const std::string& app_id, int size) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(app_id + "@" + std::to_string(size));
        auto it = icons_.find(app_id);
        if (it == icons_.end()) return std::nullopt;
        return it->second;
    }

    void set_icon(const std::string& app_id, IconBitmap bitmap) {
        std::lock_guard lock(mutex_);
        icons_[app_id] = std::move(bitmap);
    }
    // "<app id>@<size>" per request, in call order.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, IconBitmap> icons_;
    std::vector<std::string> asked_;
};

}  // namespace mirovane
