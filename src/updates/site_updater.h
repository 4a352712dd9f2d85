#pragma once
// The update service over the maker's site: the check fetches the update description,
// the installation downloads the package (the helper's own executable), verifies its
// minisign signature against the configured key and puts it in place of the running
// executable. The network and the disk are used on the blocking pool.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/deferred_text.h"
#include "platform/updater.h"
#include "config/installed.h"
#include "updates/https_client.h"
#include "updates/update_trial.h"

namespace mirovane {

struct UpdateLimits {
    std::chrono::milliseconds description_timeout = std::chrono::seconds(30);
    std::size_t description_max = std::size_t{1} << 20;
    std::chrono::milliseconds download_timeout = std::chrono::minutes(10);
    std::size_t download_max = std::size_t{256} << 20;
};

struct SiteUpdaterSettings {
    DeferredText endpoint;             // see update_endpoint; worked out at each check
    std::string current_version;       // the running version, e.g. "1.0.0"
    std::string pubkey;                // base64 of the minisign public key file
    std::filesystem::path executable;  // the file an installation replaces
    UpdateLimits limits;
    UpdateTrialOptions trial;          // keeping the previous program until the new one answers
    std::filesystem::path package_file_lists;  // dpkg's database (empty: the system's)
    HttpsTestRoute test_route;         // tests only
};

class SiteUpdater final : public Updater {
public:
    SiteUpdater(SiteUpdaterSettings settings, boost::asio::any_io_executor blocking);

    boost::asio::awaitable<Result<std::optional<UpdateRelease>>> check() override;
    boost::asio::awaitable<Result<bool>> install(UpdateRelease release) override;

    // The same work, blocking the calling thread.
    Result<std::optional<UpdateRelease>> check_blocking() const;
    Result<void> install_blocking(const UpdateRelease& release) const;

private:
    SiteUpdaterSettings settings_;
    boost::asio::any_io_executor blocking_;
    HttpsClient client_;
};

}  // namespace mirovane
