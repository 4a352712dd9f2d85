/*
 * Runs the update check and the installation as blocking jobs on the `blocking_` executor, which
 * the coroutine interface awaits through `on_pool`. The check validates the running version, the
 * key and the filled endpoint before fetching the description. The installation repeats the key
 * check, refuses an unreplaceable program before downloading, verifies the signature against the
 * announced version, checks the machine, and only then begins a trial and replaces the file, so
 * each failure leaves the installed program as it was.
 */
#include "updates/site_updater.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>


#include "config/minisign_key.h"
#include "core/blocking_job.h"
#include "config/semver.h"
#include "updates/description.h"
#include "updates/endpoint.h"
#include "updates/minisign_verify.h"
#include "updates/replace_executable.h"
#include "updates/update_trial.h"

namespace mirovane {
namespace {

// An endpoint answering 204 has no release for this version: the check yields an empty optional,
// not an error.
constexpr long kNoContent = 204;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Only https is accepted; plain http and every other scheme are refused, as is text that does not
// parse as a URL.
Result<void> check_endpoint(const std::string& url) {
    auto scheme = url_scheme(url);
    if (!scheme) return err("the update endpoint is not a valid URL: " + scheme.error());
    if (*scheme != "https") return err("the update endpoint must use https");
    return {};
}

// The job's result; a job that throws makes this throw.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_pool(const boost::asio::any_io_executor& pool, F job) {
    auto result = co_await boost::asio::co_spawn(pool, call_job(std::move(job)), boost::asio::use_awaitable);
    co_return std::move(*result);
}

}  // namespace

// `client_` reads `settings_.current_version`, which works because `settings_` is declared, and
// therefore initialized, before `client_`.
SiteUpdater::SiteUpdater(SiteUpdaterSettings settings, boost::asio::any_io_executor blocking)
    : settings_(std::move(settings)),
      blocking_(std::move(blocking)),
      client_("mirovane-helper-updater/" + settings_.current_version, settings_.test_route) {}

boost::asio::awaitable<Result<std::optional<UpdateRelease>>> SiteUpdater::check() {
    // Named jobs: a temporary argument inside co_await is destroyed twice by some compilers.
    auto job = [this] { return check_blocking(); };
    co_return co_await on_pool(blocking_, std::move(job));
}

boost::asio::awaitable<Result<bool>> SiteUpdater::install(UpdateRelease release) {
    auto job = [this, release = std::move(release)] { return install_blocking(release); };
    auto installed = co_await on_pool(blocking_, std::move(job));
    // An error from the job is passed on as text; success is always true.
    if (!installed) co_return err(installed.error());
    co_return true;
}

Result<std::optional<UpdateRelease>> SiteUpdater::check_blocking() const {
    const auto current = parse_semver(settings_.current_version);
    if (!current) return err("the running version `" + settings_.current_version + "` is not a semantic version");
    // The key is parsed only so that a bad configuration is reported at check time; the check
    // itself does not use it.
    if (auto key = parse_minisign_pubkey(settings_.pubkey); !key) return err(key.error());
    const std::string url =
        fill_endpoint(settings_.endpoint.get(), EndpointValues{.current_version = settings_.current_version});
    if (auto valid = check_endpoint(url); !valid) return err(valid.error());

    auto response = client_.get({url, "application/json", settings_.limits.description_max,
                                 settings_.limits.description_timeout});
    if (!response) return err(response.error());
    // Tested before the 2xx test, which 204 would also pass.
    if (response->status == kNoContent) return std::optional<UpdateRelease>{};
    if (!is_success(response->status)) return err("Could not fetch a valid release JSON from the remote");
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
    return read_description(body, *current, platform_keys(kUpdateTarget, kUpdateArch, std::nullopt));
}

Result<void> SiteUpdater::install_blocking(const UpdateRelease& release) const {
    // Parsed again because an installation can be asked for without a check in this updater's
    // lifetime.
    auto key = parse_minisign_pubkey(settings_.pubkey);
    if (!key) return err(key.error());
    // Before anything is downloaded: a program that cannot be replaced here never will be.
    if (auto replaceable = check_replaceable(settings_.executable, settings_.package_file_lists); !replaceable) return replaceable;
    auto response = client_.get({release.url, "application/octet-stream", settings_.limits.download_max,
                                 settings_.limits.download_timeout});
    if (!response) return err(response.error());
    if (!is_success(response->status))
        return err("`Download request failed with status: " + http_status_text(response->status) + "`");
    // The signature's trusted comment must name `release.version`, so a signed older package
    // cannot pass as this release.
    if (auto verified = verify_minisign(response->body, release.signature, *key, release.version); !verified)
        return err(verified.error());
    // Tested before the trial begins, so a package for another machine never creates trial files
    // or a watcher; replace_executable tests it again.
    if (auto fits = check_runs_here(settings_.executable, response->body); !fits) return fits;
    // The previous program stays until the new one has started and answered.
    auto trial = UpdateTrial::begin(settings_.executable, settings_.trial);
    if (!trial) return err(trial.error());
    if (auto replaced = replace_executable(settings_.executable, response->body); !replaced) {
        // Stops the watcher and removes the kept copy and markers, since the old file is still in
        // place.
        trial->abandon();
        return replaced;
    }
    // Removes the pause file, so the watcher's time limit starts counting from now.
    trial->placed();
    return {};
}

}  // namespace mirovane
