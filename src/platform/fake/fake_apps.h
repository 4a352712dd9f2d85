#pragma once
// In-process app catalogue: a fixed list, scripted launch results and icons, and a record
// of what was opened. `fail_jobs` makes every call throw, as a job that fails as a whole.
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/apps.h"

namespace mirovane {

class FakeApps : public Apps {
public:
    std::vector<AppEntry> list_apps() override {
        std::lock_guard lock(mutex_);
        ++list_calls_;
        maybe_fail();
        return apps_;
    }

    Result<void> open_app(const std::string& id) override {
        std::lock_guard lock(mutex_);
        opened_.push_back("app:" + id);
        maybe_fail();
        for (const auto& a : apps_)
            if (a.id == id) return launch_result_;
        return err("unknown");
    }

    Result<void> open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back("url:" + url);
        maybe_fail();
        if (url.rfind("https://", 0) != 0) return err("bad_url");
        return launch_result_;
    }

    std::optional<std::string> app_icon(const std::string& id) override {
        std::lock_guard lock(mutex_);
        ++icon_calls_;
        maybe_fail();
        auto it = icons_.find(id);
        if (it == icons_.end()) return std::nullopt;
        return it->second;
    }

    void set_apps(std::vector<AppEntry> apps) {
        std::lock_guard lock(mutex_);
        apps_ = std::move(apps);
    }
    void set_icon(const std::string& id, std::string base64_png) {
        std::lock_guard lock(mutex_);
        icons_[id] = std::move(base64_png);
    }
    // What every launch of a known app or of an https page returns.
    void set_launch_result(Result<void> r) {
        std::lock_guard lock(mutex_);
        launch_result_ = std::move(r);
    }
    void set_fail_jobs(bool fail) {
        std::lock_guard lock(mutex_);
        fail_jobs_ = fail;
    }

    // "app:<id>" or "url:<address>" per launch request, in call order.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    int list_calls() const {
        std::lock_guard lock(mutex_);
        return list_calls_;
    }
    int icon_calls() const {
        std::lock_guard lock(mutex_);
        return icon_calls_;
    }

private:
    void maybe_fail() const {
        if (fail_jobs_) throw std::runtime_error("fake apps job failed");
    }

    mutable std::mutex mutex_;
    std::vector<AppEntry> apps_;
    std::map<std::string, std::string> icons_;
    Result<void> launch_result_;
    bool fail_jobs_ = false;
    std::vector<std::string> opened_;
    int list_calls_ = 0;
    int icon_calls_ = 0;
};

}  // namespace mirovane
