/*
 * Parses the update description JSON and picks the release for this build. Every field and every
 * platform entry is validated before the version is compared, so a malformed description is an
 * error even when it offers nothing newer. The package comes from the top-level "url" and
 * "signature" when "platforms" is absent or null, and otherwise from the first listed platform key
 * it holds.
 */
#include "updates/description.h"

#include <map>

#include <nlohmann/json.hpp>

#include "updates/https_client.h"
#include "updates/rfc3339.h"

namespace mirovane {
namespace {

using nlohmann::json;

constexpr const char* kNoUrl = "the `url` field was not set on the updater response";
constexpr const char* kNoSignature = "the `signature` field was not set on the updater response";

struct Package {
    std::string url;
    std::string signature;
};

// Optional text fields: absent and null are the same; any other type is an error.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return err(std::string("invalid type for `") + key + "`: expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

// The url is checked before the signature, so an entry missing both reports the url; the url only
// has to parse with a scheme, whose value is not compared here.
Result<Package> read_package(const json& object, const char* missing_url, const char* missing_signature) {
    auto url = optional_text(object, "url");
    if (!url) return err(url.error());
    if (!*url) return err(missing_url);
    auto signature = optional_text(object, "signature");
    if (!signature) return err(signature.error());
    if (!*signature) return err(missing_signature);
    if (auto scheme = url_scheme(**url); !scheme) return err("invalid value for `url`: " + scheme.error());
    return Package{std::move(**url), std::move(**signature)};
}

}  // namespace

// Every leading 'v' is dropped: "vv1.2.3" is read as "1.2.3".
std::optional<SemVer> parse_release_version(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return parse_semver(text);
}

Result<std::optional<UpdateRelease>> read_description(std::string_view body, const SemVer& current,
                                                      const std::vector<std::string>& platform_keys) {
    // No callback and exceptions off, so bad JSON yields a discarded value instead of throwing.
    const json description = json::parse(body, nullptr, false);
    if (description.is_discarded()) return err("the update description is not valid JSON");
    if (!description.is_object()) return err("the update description is not a JSON object");

    auto version_text = optional_text(description, "version");
    if (!version_text) return err(version_text.error());
    // "name" is consulted only when "version" is absent or null; a "version" of another type is an
    // error with no fallback.
    if (!*version_text) {
        version_text = optional_text(description, "name");
        if (!version_text) return err(version_text.error());
    }
    if (!*version_text) return err("the `version` field was not set on the updater response");
    const auto version = parse_release_version(**version_text);
    if (!version) return err("invalid value for `version`: `" + **version_text + "` is not a semantic version");
    // The returned version keeps the text as written minus its leading 'v's: "v1.0.1" becomes
    // "1.0.1".
    std::string plain_version = **version_text;
    plain_version.erase(0, plain_version.find_first_not_of('v'));

    auto notes = optional_text(description, "notes");
    if (!notes) return err(notes.error());
    auto pub_date = optional_text(description, "pub_date");
    if (!pub_date) return err(pub_date.error());
    // The date is only validated; it is not part of the result.
    if (*pub_date) {
        if (auto problem = rfc3339_problem(**pub_date)) return err("invalid value for `pub_date`: " + *problem);
    }

    // Every entry is read, so a broken description fails the same way on every platform.
    std::optional<std::map<std::string, Package>> platforms;
    if (auto it = description.find("platforms"); it != description.end() && !it->is_null()) {
        if (!it->is_object()) return err("invalid type for `platforms`: expected an object");
        platforms.emplace();
        // The first malformed entry ends the read with its error; an empty object leaves no
        // package to choose.
        for (const auto& [key, entry] : it->items()) {
            if (!entry.is_object()) return err("invalid type for `platforms." + key + "`: expected an object");
            auto package = read_package(entry, kNoUrl, kNoSignature);
            if (!package) return err(package.error());
            platforms->emplace(key, std::move(*package));
        }
    }
    std::optional<Package> everywhere;
    if (!platforms) {
        auto package = read_package(description, kNoUrl, kNoSignature);
        if (!package) return err(package.error());
        everywhere = std::move(*package);
    }

    if (compare_precedence(*version, current) <= 0) return std::optional<UpdateRelease>{};

    // A top-level package serves every key; otherwise the platform keys are tried in order and the
    // first match wins.
    const Package* chosen = everywhere ? &*everywhere : nullptr;
    for (const auto& key : platform_keys) {
        if (chosen) break;
        if (auto it = platforms->find(key); it != platforms->end()) chosen = &it->second;
    }
    // The message names the last key: for ["linux-x86_64-deb", "linux-x86_64"] that is
    // "linux-x86_64"; an empty key list gives an empty name.
    if (!chosen)
        return err("the update description has no package for platform `" +
                   (platform_keys.empty() ? std::string() : platform_keys.back()) + "`");
    return std::optional<UpdateRelease>(
        UpdateRelease{plain_version, std::move(*notes), chosen->url, chosen->signature});
}

}  // namespace mirovane
