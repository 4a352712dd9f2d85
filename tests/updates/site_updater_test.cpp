// The update service against a loopback HTTPS server with its own CA, seen the way the
// page sees it: through the page commands and the status record.
#include "updates/site_updater.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include "commands/dispatch.h"
#include "updates/update_check.h"
#include "https_test_server.h"
#include "platform/fake/fake_app_control.h"
#include "signing_tools.h"
#include "state/app_state.h"
#include "state/host_info.h"
#include "updates/endpoint.h"
#include "updates/update_trial.h"

namespace mirovane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The path the updater requests on the test site; `RequestAsksForTheLinuxDescriptionAsJson` checks
// that it asks for exactly this.
constexpr const char* kDescriptionPath = "/mirovane/updates/linux.json";
constexpr const char* kPackagePath = "/releases/mirovane-helper-1.0.1";
// A shell script stands in for the installed program, so a test can tell from the file's bytes
// whether it was replaced.
const std::string kOldProgram = "#!/bin/sh\necho old helper\n";
// The status record's `update` object expected whenever version 1.0.1 is on offer and no install
// is under way.
const json kOffered = json::parse(R"({"version":"1.0.1","notes":"Faster pairing","installing":false})");

// Builds a release description with one `linux-x86_64` platform entry. `signature` is placed
// verbatim, so cases can pass a placeholder such as "c2ln" when the install is never reached.
std::string description(const std::string& version, const std::string& url, const std::string& signature) {
    return json{{"version", version},
                {"notes", "Faster pairing"},
                {"pub_date", "2024-05-01T12:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
        .dump();
}

// Each test gets an `App` whose commands run on `io_`, driven by hand. The `SiteUpdater` does its
// network work on `pool_`, and `call` pumps `io_` until the command's answer arrives.
class SiteUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("site_updater_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The program sits in its own `bin/` folder, so listings show only what the updater put
        // beside it, not the certificates or the server's files.
        std::filesystem::create_directories(dir_ / "bin");
        test::make_test_certificates(dir_);
        // The server is built after the certificates it serves with have been made in the same
        // folder.
        server_ = std::make_unique<test::HttpsTestServer>(dir_);
        exe_ = dir_ / "bin" / "mirovane-helper";
        test::write_file(exe_, kOldProgram);
        // Starts the program at 0755, which `InstallsAPackageSignedByMinisign` expects the
        // replacement to keep.
        std::filesystem::permissions(exe_, std::filesystem::perms(0755));

        app_ = std::make_shared<App>();
        // Command completions are posted to `io_`, so nothing answers until `call` or `check_now`
        // runs it.
        app_->runtime = io_.get_executor();
        // The fake control counts restart requests instead of restarting the test process.
        app_->services.control = control_;
        app_->managed.updates = updates_;
        app_->managed.state = std::make_shared<AppState>(dir_ / "devices.v2.json", std::vector<Device>{});
        app_->managed.host = std::make_shared<HostInfo>(HostInfo{"Study PC", "192.168.1.20", 47821});
        use_updater(settings());
    }
    void TearDown() override {
        server_.reset();
        pool_.join();
        std::filesystem::remove_all(dir_);
    }

    // Settings that reach the test server: its origin through `update_endpoint`, the test CA file,
    // and a resolve entry for its host name, with the signer's public key. Tests copy these and
    // change one field.
    SiteUpdaterSettings settings() {
        return SiteUpdaterSettings{
            .endpoint = update_endpoint(server_->origin() + "/mirovane"),
            .current_version = "1.0.0",
            .pubkey = signer_.config_text(),
            .executable = exe_,
            .limits = {},
            .trial = {.watch = false},  // nothing restarts here
            .test_route = {(dir_ / "ca.pem").string(), {server_->resolve_entry()}},
        };
    }
    // Replaces the app's updater, so a test can change settings after `SetUp` and every later
    // command uses the new ones.
    void use_updater(SiteUpdaterSettings s) {
        app_->services.updater = std::make_shared<SiteUpdater>(std::move(s), pool_.get_executor());
    }
    std::string package_url() const { return server_->origin() + kPackagePath; }

    // Runs the command and the runtime until it has answered.
    CommandAnswer call(const std::string& name) {
        // Stays empty if the dispatched command never calls back.
        std::optional<CommandAnswer> answer;
        EXPECT_TRUE(dispatch_command(app_, {name}, [&](CommandAnswer a) { answer.emplace(std::move(a)); }));
        // `run_one` returns 0 once the context has run out of work and stopped; `restart` is
        // needed before it can run again.
        io_.restart();
        while (!answer && io_.run_one() > 0) {
        }
        // When `io_` runs out of work without an answer, the call yields an error the test
        // assertions then report.
        return answer.value_or(err("no answer"));
    }
    // `call` answers with the record as JSON text, parsed here.
    json status() { return json::parse(call("status").value()); }
    // The page's manual check, run to its end.
    json check_now() {
        EXPECT_TRUE(call("check_updates_now"));
        // The manual check must show as "checking" right after the command answers, before its
        // outcome arrives.
        EXPECT_EQ(status()["update_check"], "checking");
        io_.restart();
        // Runs `io_` until the manual check leaves `Checking`, then reads the status that shows
        // its outcome.
        while (updates_->manual_check.first == UpdateCheck::Checking && io_.run_one() > 0) {
        }
        return status();
    }
    // The description and the package are served at fixed paths, with the package URL pointing
    // back at this server.
    void serve_release(const std::string& package, const std::string& signature, const std::string& version = "1.0.1") {
        server_->set(kDescriptionPath, {200, description(version, package_url(), signature)});
        server_->set(kPackagePath, {200, package});
    }
    // Sorted names in the program's folder, to show which of the updater's side files exist.
    std::vector<std::string> folder_listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(exe_.parent_path()))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    std::filesystem::path dir_;
    std::filesystem::path exe_;
    std::unique_ptr<test::HttpsTestServer> server_;
    test::SodiumSigner signer_;
    boost::asio::io_context io_;
    // Two threads for the updater's own work, joined in `TearDown` before the folder is removed.
    boost::asio::thread_pool pool_{2};
    AppHandle app_;
    // Shared with the app, so tests can read and reset the offered update and the manual check
    // state directly.
    std::shared_ptr<Updates> updates_ = std::make_shared<Updates>();
    std::shared_ptr<FakeAppControl> control_ = std::make_shared<FakeAppControl>();
};

TEST_F(SiteUpdaterTest, ChecksShowTheirOutcomeInStatus) {
    const auto valid = [&](const std::string& version) {
        return test::TestReply{200, description(version, package_url(), "c2ln")};
    };
    // `1 << 20 | 1` is 1048577 bytes, one past 1 MiB, the smallest body the size limit must
    // reject.
    const std::string huge(std::size_t{1} << 20 | 1, ' ');
    const struct {
        const char* name;
        std::function<test::TestReply()> reply;
        const char* answer;  // check_for_updates: "true", "false", or the start of the rejection
        // The `update_check` value the status shows after the manual check: "latest", "idle" or
        // "failed".
        const char* outcome;
        bool offered;
    } cases[] = {
        {"204 no content", [] { return test::TestReply{204}; }, "false", "latest", false},
        {"the same version", [&] { return valid("1.0.0"); }, "false", "latest", false},
        {"a lower version", [&] { return valid("0.9.3"); }, "false", "latest", false},
        {"a newer version", [&] { return valid("1.0.1"); }, "true", "idle", true},
        {"not JSON", [] { return test::TestReply{200, "<html>maintenance</html>"}; },
         "the update description is not valid JSON", "failed", false},
        {"no signature",
         [&] { return test::TestReply{200, json{{"version", "1.0.1"}, {"url", package_url()}}.dump()}; },
         "the `signature` field was not set on the updater response", "failed", false},
        {"server error", [] { return test::TestReply{500, "oops"}; },
         "Could not fetch a valid release JSON from the remote", "failed", false},
        {"not found", [] { return test::TestReply{404}; }, "Could not fetch a valid release JSON from the remote",
         "failed", false},
        {"too large", [&] { return test::TestReply{200, huge}; }, "The response is larger than 1 MiB", "failed", false},
        {"redirect to http",
         [&] {
             const std::string plain = "http://updates.test:" + std::to_string(server_->port()) + "/plain.json";
             return test::TestReply{302, "", {{"Location", plain}}};
         },
         "Protocol \"http\" not supported", "failed", false},
        {"redirect to https",
         [&] { return test::TestReply{302, "", {{"Location", server_->origin() + "/moved.json"}}}; }, "true", "idle",
         true},
    };
    // The target of the https redirect case, served before the loop so that case finds a newer
    // version there.
    server_->set("/moved.json", valid("1.0.1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Clears any offer left by the previous case, so each case's outcome shows on its own.
            std::lock_guard lock(updates_->update_mutex);
            updates_->update.reset();
        }
        server_->set(kDescriptionPath, c.reply());
        auto answer = call("check_for_updates");
        // An accepted check answers "true" or "false"; a refused one carries an error whose start
        // is checked, since the rest can vary.
        if (answer) {
            EXPECT_EQ(answer.value(), c.answer);
        } else {
            EXPECT_TRUE(answer.error().starts_with(c.answer)) << answer.error();
        }
        // The manual check refetches the same reply and must reach the outcome the case expects.
        const json shown = check_now();
        EXPECT_EQ(shown["update_check"], c.outcome);
        if (c.offered) {
            EXPECT_EQ(shown["update"], kOffered);
        } else {
            EXPECT_EQ(shown["update"], nullptr);
        }
    }
    // The redirect to http was refused without asking for the plain address.
    for (const auto& seen : server_->requests()) EXPECT_NE(seen.target, "/plain.json");
}

TEST_F(SiteUpdaterTest, RequestAsksForTheLinuxDescriptionAsJson) {
    server_->set(kDescriptionPath, {204});
    // A 204 reply answers "false"; the single request it took is then inspected.
    ASSERT_EQ(call("check_for_updates").value(), "false");
    const auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/mirovane/updates/linux.json");
    EXPECT_EQ(seen[0].accept, "application/json");
    // The user agent carries the configured current version, here 1.0.0.
    EXPECT_EQ(seen[0].user_agent, "mirovane-helper-updater/1.0.0");
}

TEST_F(SiteUpdaterTest, AFailedCheckKeepsTheUpdateAndA204ClearsIt) {
    serve_release("pkg", "c2ln");
    ASSERT_EQ(call("check_for_updates").value(), "true");
    server_->set(kDescriptionPath, {503});
    // A 503 makes the check fail without clearing the offer made just before.
    ASSERT_FALSE(call("check_for_updates"));
    EXPECT_EQ(status()["update"]["version"], "1.0.1");
    server_->set(kDescriptionPath, {204});
    ASSERT_EQ(call("check_for_updates").value(), "false");
    EXPECT_EQ(status()["update"], nullptr);
    // With the offer cleared by 204, install has nothing to install.
    EXPECT_EQ(call("install_update").error(), "No update available");
}

TEST_F(SiteUpdaterTest, ASlowServerRunsIntoTheTimeLimit) {
    auto s = settings();
    // Both limits at 300 ms, so each case fails in well under a second instead of waiting out the
    // server.
    s.limits.description_timeout = 300ms;
    s.limits.download_timeout = 300ms;
    use_updater(s);
    const std::string package = "new helper";
    const std::vector<std::uint8_t> bytes(package.begin(), package.end());
    const std::string signature = test::encode_signature(signer_.sign(bytes, "version:1.0.1"));
    // A byte every 50 ms keeps a connection busy for a minute, well past the limit.
    const std::string minute_of_bytes(1200, ' ');
    const struct {
        const char* name;
        test::TestReply reply;
    } cases[] = {
        {"silent", {.stall = true}},
        {"trickling", {.status = 200, .body = minute_of_bytes, .trickle = 50ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set(kDescriptionPath, c.reply);
        auto answer = call("check_for_updates");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Operation timed out after")) << answer.error();
        EXPECT_EQ(check_now()["update_check"], "failed");

        // Serves a valid description again, so the check succeeds and the stalling reply is used
        // for the download only.
        serve_release(package, signature);
        ASSERT_EQ(call("check_for_updates").value(), "true");
        server_->set(kPackagePath, c.reply);
        answer = call("install_update");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Operation timed out after")) << answer.error();
        EXPECT_EQ(test::read_file(exe_), kOldProgram);
        // A timed-out download leaves the updater no longer marked as installing, and the program
        // untouched.
        EXPECT_FALSE(updates_->installing);
    }
}

TEST_F(SiteUpdaterTest, OnlyTheSystemTrustStoreCountsWithoutTheTestSeam) {
    // Variables that would widen trust for other programs change nothing here.
    const std::string ca = (dir_ / "ca.pem").string();
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
    setenv("SSL_CERT_DIR", dir_.c_str(), 1);
    setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
    // Its destructor unsets the three variables when the test ends, also when an assertion leaves
    // early.
    struct Unset {
        ~Unset() {
            for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"}) unsetenv(name);
        }
    } unset;
    server_->set(kDescriptionPath, {204});
    // Addressing the server by IP with no test route leaves only the system trust store, which
    // does not know the test CA.
    const std::string by_address = "https://127.0.0.1:" + std::to_string(server_->port()) + "/mirovane";
    const struct {
        const char* name;
        std::function<void(SiteUpdaterSettings&)> change;
        const char* error;
    } cases[] = {
        {"system store", [&](SiteUpdaterSettings& s) { s.endpoint = update_endpoint(by_address); s.test_route = {}; },
         "SSL certificate problem: unable to get local issuer certificate"},
        {"another host name",
         [&](SiteUpdaterSettings& s) {
             // The host name resolves to the server, but its certificate does not name
             // `other.test`, so the check must fail on the name.
             s.endpoint = update_endpoint("https://other.test:" + std::to_string(server_->port()) + "/mirovane");
             s.test_route.resolve = {"other.test:" + std::to_string(server_->port()) + ":127.0.0.1"};
         },
         "SSL: no alternative certificate subject name matches target host name 'other.test'"},
        {"plain http endpoint",
         [&](SiteUpdaterSettings& s) {
             s.endpoint = update_endpoint("http://updates.test:" + std::to_string(server_->port()));
         },
         "the update endpoint must use https"},
        {"unusable key", [](SiteUpdaterSettings& s) { s.pubkey = "bm90IGEga2V5"; },
         "updater key: expected a comment line and a key line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = settings();
        c.change(s);
        use_updater(s);
        auto answer = call("check_for_updates");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    // All four cases fail before any request reaches the server.
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(SiteUpdaterTest, InstallsAPackageSignedByMinisign) {
    const auto key = test::make_minisign_key(dir_, "release");
    auto s = settings();
    // The updater trusts the key `minisign` made, so the signature written by the release script
    // must verify.
    s.pubkey = key.config_text;
    use_updater(s);
    const std::string package = "#!/bin/sh\necho new helper 1.0.1\n";
    test::write_file(dir_ / "mirovane-helper-1.0.1", package);
    const json release = test::sign_release(key, dir_ / "mirovane-helper-1.0.1", "1.0.1", package_url());
    server_->set(kDescriptionPath, {200, release.dump()});
    server_->set(kPackagePath, {200, package});

    ASSERT_EQ(call("check_for_updates").value(), "true");
    EXPECT_EQ(status()["update"]["notes"], "Faster pairing");
    // A successful install answers "null"; the restart itself goes through the fake control.
    ASSERT_EQ(call("install_update").value(), "null");
    EXPECT_EQ(test::read_file(exe_), package);
    EXPECT_EQ(std::filesystem::status(exe_).permissions(), std::filesystem::perms(0755));
    // The previous program waits beside the new one until that one has started.
    const auto previous = exe_.parent_path() / ".mirovane-helper.previous";
    EXPECT_EQ(folder_listing(),
              (std::vector<std::string>{".mirovane-helper.previous", ".mirovane-helper.trial", "mirovane-helper"}));
    EXPECT_EQ(test::read_file(previous), kOldProgram);
    confirm_update(exe_, previous);  // the previous program, started again, confirms nothing
    EXPECT_EQ(folder_listing().size(), 3u);
    confirm_update(exe_, exe_);  // the new one, at its ready point
    EXPECT_EQ(folder_listing(), std::vector<std::string>{"mirovane-helper"});
    // The install asked exactly once for a restart, which the fake control only counts.
    EXPECT_EQ(control_->restarts, 1);
    EXPECT_TRUE(status()["update"]["installing"]);  // until the restart
    const auto seen = server_->requests();
    // One request fetched the description, the second fetched the package, with a binary Accept
    // header.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, kPackagePath);
    EXPECT_EQ(seen[1].accept, "application/octet-stream");
}

TEST_F(SiteUpdaterTest, ARefusedPackageReplacesNothing) {
    const std::string package = "#!/bin/sh\necho new helper 1.0.1\n";
    // A byte view of the package text, the form `sign` takes.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    // Signed with the configured key; the trusted comment names version 1.0.1, matching the
    // description.
    const auto good = test::encode_signature(signer_.sign(bytes, "timestamp:1\tversion:1.0.1"));
    // A second signer with a key and key id of its own, unknown to the updater.
    const test::SodiumSigner stranger;
    const struct {
        const char* name;
        std::function<void(SiteUpdaterSettings&)> change;
        std::string signature;
        test::TestReply download;
        const char* error;
    } cases[] = {
        {"tampered bytes", {}, good, {200, "#!/bin/sh\necho evil helper 1.0.1\n"}, "The signature verification failed"},
        {"another key", {}, test::encode_signature(stranger.sign(bytes, "version:1.0.1")), {200, package},
         "The signature was created with a different key than the one provided"},
        {"signed for another version", {}, test::encode_signature(signer_.sign(bytes, "version:1.0.0")), {200, package},
         "The update was signed for version 1.0.0, but the update announces 1.0.1"},
        {"download not found", {}, good, {404}, "`Download request failed with status: 404 Not Found`"},
        {"download too large", [](SiteUpdaterSettings& s) { s.limits.download_max = 16; }, good, {200, package},
         "The response is larger than 16 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = settings();
        // Only the size-limit case changes the settings; the others keep them as they are.
        if (c.change) c.change(s);
        use_updater(s);
        // The description is rebuilt per case because each case carries its own signature.
        server_->set(kDescriptionPath, {200, description("1.0.1", package_url(), c.signature)});
        server_->set(kPackagePath, c.download);
        ASSERT_EQ(call("check_for_updates").value(), "true");
        auto answer = call("install_update");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
        EXPECT_EQ(test::read_file(exe_), kOldProgram);
        EXPECT_EQ(folder_listing(), std::vector<std::string>{"mirovane-helper"});
        // A refused package never asks for a restart.
        EXPECT_EQ(control_->restarts, 0);
        // The same update stays offered and can be tried again.
        EXPECT_EQ(status()["update"], kOffered);
    }
}

// Root writes anywhere: while it lives, the process has an ordinary user's rights.
struct AsOrdinaryUser {
    // Switches the effective uid to 65534 only when running as root; `dropped` records whether it
    // did, so only a real switch is undone.
    bool dropped = ::geteuid() == 0 && ::seteuid(65534) == 0;
    ~AsOrdinaryUser() {
        if (dropped) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
};

TEST_F(SiteUpdaterTest, AProgramThatCannotBeReplacedIsRefusedBeforeAnyDownload) {
    const std::string package = "#!/bin/sh\necho new helper 1.0.1\n";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    serve_release(package, test::encode_signature(signer_.sign(bytes, "version:1.0.1")));
    const auto folder = exe_.parent_path();
    // A dpkg database in which the installed package lists the program.
    const auto lists = dir_ / "dpkg";
    // `status` says the package is installed and its `.list` file names the program's path, which
    // the updater is expected to detect.
    std::filesystem::create_directories(lists / "info");
    test::write_file(lists / "status", "Package: mirovane-helper\nStatus: install ok installed\nVersion: 1.0.0\n"
                                       "Architecture: amd64\nMaintainer: Someone <someone@example.org>\n"
                                       "Description: the helper\n\n");
    // Lists the program's own path among the package's files.
    test::write_file(lists / "info" / "mirovane-helper.list", "/.\n/usr\n" + exe_.string() + "\n");
    const struct {
        const char* name;
        std::filesystem::path executable;
        std::filesystem::path package_file_lists;
        bool read_only_folder;
        std::string error;
    } cases[] = {
        {"installed by the package manager", exe_, lists, false,
         "This helper was installed by the system's package manager: update it with the package manager"},
        {"a folder it may not write", exe_, dir_, true,
         "Cannot install the update: the folder " + folder.string() + " is not writable (Permission denied)"},
        {"a folder that is gone", dir_ / "gone" / "mirovane-helper", dir_, false,
         "Cannot install the update: the folder " + (dir_ / "gone").string() +
             " is not writable (No such file or directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = settings();
        s.executable = c.executable;
        s.package_file_lists = c.package_file_lists;
        use_updater(s);
        ASSERT_EQ(call("check_for_updates").value(), "true");
        // The folder is made read-only only for the case that needs it.
        std::filesystem::permissions(folder, std::filesystem::perms(c.read_only_folder ? 0555 : 0755));
        auto answer = [&] {
            // The drop lasts only for the install command, so the permission reset and the cleanup
            // run with the original rights.
            AsOrdinaryUser user;
            return call("install_update");
        }();
        // Write access is restored before any assertion, so a failed case cannot leave a folder
        // that `TearDown` cannot remove.
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        // None of the refusals may download the package first.
        for (const auto& seen : server_->requests()) EXPECT_NE(seen.target, kPackagePath);
        EXPECT_EQ(test::read_file(exe_), kOldProgram);
        EXPECT_EQ(folder_listing(), std::vector<std::string>{"mirovane-helper"});
        EXPECT_FALSE(updates_->installing);
    }
}

}  // namespace
}  // namespace mirovane
