/*
 * Builds the update endpoint text, fills in its placeholders, and lists the platform keys to look
 * up in the description.
 */
#include "updates/endpoint.h"

#include <array>
#include <utility>

namespace mirovane {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that itself contains a placeholder is
    // not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string update_endpoint(std::string_view site_base) {
    // The base is used as given: a trailing '/' in it leaves "//updates" in the result.
    return std::string(site_base) + "/updates/{{target}}.json";
}

std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values) {
    const std::array<std::pair<std::string_view, const std::string*>, 4> names = {{
        {"current_version", &values.current_version},
        {"target", &values.target},
        {"arch", &values.arch},
        {"bundle_type", &values.bundle_type},
    }};
    std::string text(endpoint);
    for (const auto& [name, value] : names)
        replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", *value);
    for (const auto& [name, value] : names)
        replace_all(text, "{{" + std::string(name) + "}}", *value);
    return text;
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::optional<std::string_view> bundle_type) {
    // With bundle type "deb" the keys are "linux-x86_64-deb" then "linux-x86_64"; a missing or
    // empty type gives only "linux-x86_64".
    const std::string base = std::string(target) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (bundle_type && !bundle_type->empty()) keys.push_back(base + "-" + std::string(*bundle_type));
    keys.push_back(base);
    return keys;
}

}  // namespace mirovane
