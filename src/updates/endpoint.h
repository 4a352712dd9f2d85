#pragma once
// Where the update description lives and which entry of it belongs to this build.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";

// The endpoint text handed to the update check: the site base followed by
// "/updates/{{target}}.json". The placeholder is filled in just before the request.
std::string update_endpoint(std::string_view site_base);

struct EndpointValues {
    std::string current_version;
    std::string target{kUpdateTarget};
    std::string arch{kUpdateArch};
    std::string bundle_type;  // the kind of package the helper came from; empty when unknown
};

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}": first
// their percent-encoded forms ("%7B%7Btarget%7D%7D"), then the plain ones, each in that order.
std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values);

// The keys of the description's "platforms" object to try, in order: target-arch-kind
// (only when the kind is known), then target-arch.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::optional<std::string_view> bundle_type);

}  // namespace mirovane
