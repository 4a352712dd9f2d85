#pragma once
// Answers checks and installs with what the test sets, and records every call.
#include <stdexcept>
#include <vector>

#include "platform/updater.h"

namespace mirovane {

class FakeUpdater : public Updater {
public:
    Result<std::optional<UpdateRelease>> check_result = std::optional<UpdateRelease>{};
    Result<bool> install_result = true;
    bool install_throws = false;  // the install fails by an exception instead of a result
    int checks = 0;
    std::vector<UpdateRelease> installs;

    boost::asio::awaitable<Result<std::optional<UpdateRelease>>> check() override {
        ++checks;
        co_return check_result;
    }
    boost::asio::awaitable<Result<bool>> install(UpdateRelease release) override {
        installs.push_back(std::move(release));
        if (install_throws) throw std::runtime_error("installer crashed");
        co_return install_result;
    }
};

}  // namespace mirovane
