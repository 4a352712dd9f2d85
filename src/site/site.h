#pragma once
// The maker's web site, from site.json at the project root (built into the program).
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mirovane {

struct Site {
    std::string domain;  // host name, no scheme, path or trailing slash
    std::string path;    // "/mirovane"
};

// Strict reading: one object holding the strings "domain" and "path" in any order; other
// keys are skipped, no key may appear twice at the top level, only white space may follow.
Result<Site> parse_site(std::string_view json_text);

// A base address computed once, at the first call, from a site.json text that `read`
// gives; thread-safe. A text that does not parse panics "site.json at the project root is
// invalid: <reason>", and every later call reads and fails the same way.
class SiteAddress {
public:
    explicit SiteAddress(std::function<std::string()> read) : read_(std::move(read)) {}
    const std::string& url();

private:
    std::function<std::string()> read_;
    std::once_flag once_;
    std::string url_;
};

// "https://" + domain + path of the built-in site.json, e.g. "https://mirovane.tolvery.com/mirovane".
// Features append their own paths, each beginning with "/". Any thread.
const std::string& site_url();

// The built-in site.json text.
std::string_view embedded_site_json();

}  // namespace mirovane
