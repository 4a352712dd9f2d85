#pragma once
// In-process desktop: a listing the test sets, scripted launch results, and a record of
// listings and launches.
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop_apps.h"

namespace mirovane {

class FakeDesktopApps : public DesktopApps {
public:
    std::vector<StartApp> list() override {
        std::lock_guard lock(mutex_);
        ++listings_;
        return apps_;
    }
    bool launch_app(const std::string& app_id) override {
        std::lock_guard lock(mutex_);
        launched_.push_back("app:" + app_id);
        return launch_ok_;
    }
    bool open_https(const std::string& url) override {
        std::lock_guard lock(mutex_);
        launched_.push_back("url:" + url);
        return launch_ok_;
    }

    void set_apps(std::vector<StartApp> apps) {
        std::lock_guard lock(mutex_);
        apps_ = std::move(apps);
    }
    void set_launch_ok(bool ok) {
        std::lock_guard lock(mutex_);
        launch_ok_ = ok;
    }
    int listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    // "app:<app id>" or "url:<address>" per launch, in call order.
    std::vector<std::string> launched() const {
        std::lock_guard lock(mutex_);
        return launched_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<StartApp> apps_;
    bool launch_ok_ = true;
    int listings_ = 0;
    std::vector<std::string> launched_;
};

}  // namespace mirovane
