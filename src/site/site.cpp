/*
 * Reads site.json strictly with an event-driven reader that tracks nesting depth, then builds the
 * base address from it once. The reader sees only top-level members: a key at depth 1 becomes the
 * current key, and the value that follows is recorded only when that key is "domain" or "path".
 * parse_site then checks that both arrived.
 */
#include "site/site.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <set>

#include "site/site_json.h"
#include "core/json_text.h"

namespace mirovane {
namespace {

using json = nlohmann::json;

// Collects the top-level string members and refuses a repeated "domain" or "path", which
// the ordinary parser would let the last one win; other keys are skipped, repeated or not.
class SiteReader : public json::json_sax_t {
public:
    std::optional<std::string> domain, path;
    std::string problem;

    // Every value that is not a string reports null, so "domain" or "path" holding one fails,
    // while other keys ignore it.
    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
    bool string(string_t& s) override { return value(&s); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) {
            key_ = k;
            // Only the two fields go into seen_, so a repeated unrelated key passes.
            if (is_field() && !seen_.insert(k).second) return fail("key \"" + k + "\" appears twice");
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& e) override {
        problem = e.what();
        return false;
    }

private:
    int depth_ = 0;
    std::string key_;
    std::set<std::string> seen_;

    bool is_field() const { return key_ == "domain" || key_ == "path"; }
    bool fail(std::string why) {
        problem = std::move(why);
        return false;
    }
    bool open(bool object) {
        if (depth_ == 0 && !object) return fail("expected an object");
        // An object or array as a top-level member's value counts as a non-string, so {"path":[1]}
        // fails with "path" is not a string.
        if (depth_ == 1 && !member(nullptr)) return false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool value(const std::string* s) {
        // A scalar outside any object, such as a bare 42, fails here.
        if (depth_ == 0) return fail("expected an object");
        return depth_ == 1 ? member(s) : true;
    }
    // Called once per top-level member with its value, or null when it is not a string.
    bool member(const std::string* s) {
        if (!is_field()) return true;
        if (!s) return fail("\"" + key_ + "\" is not a string");
        (key_ == "domain" ? domain : path) = *s;
        return true;
    }
};

}  // namespace

Result<Site> parse_site(std::string_view json_text) {
    if (auto problem = json_text_problem(json_text)) return err(std::string(*problem));
    SiteReader reader;
    bool ok = json::sax_parse(json_text.begin(), json_text.end(), &reader, json::input_format_t::json,
                              /*strict=*/true);
    // Falls back to "not JSON" when the reader recorded no reason.
    if (!ok) return err(reader.problem.empty() ? "not JSON" : reader.problem);
    // Domain is checked first, so text missing both keys reports the missing domain.
    if (!reader.domain) return err("missing key \"domain\"");
    if (!reader.path) return err("missing key \"path\"");
    return Site{*reader.domain, *reader.path};
}

const std::string& SiteAddress::url() {
    std::call_once(once_, [this] {
        // A throwing initialiser leaves the flag unset, so every later call fails the same way.
        Site site = parse_site(read_()).expect("site.json at the project root is invalid");
        url_ = "https://" + site.domain + site.path;
    });
    return url_;
}

std::string_view embedded_site_json() { return kSiteJson; }

const std::string& site_url() {
    // A function-local static is built once even under concurrent first calls, so every caller
    // shares one SiteAddress and its cached url.
    static SiteAddress address([] { return std::string(kSiteJson); });
    return address.url();
}

}  // namespace mirovane
