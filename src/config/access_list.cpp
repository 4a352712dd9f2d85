/*
 * Decides whether a page call to a command key is admitted, by glob-matching the caller's window,
 * webview and page address against per-key entries. It also builds the page's list once from the
 * grant resolved over the catalogue. Refusals are checked before grants, and any key without a
 * matching grant is refused.
 */
#include "config/access_list.h"

#include <fnmatch.h>

namespace mirovane {
namespace {

bool glob_matches(const std::string& pattern, std::string_view text) {
    // fnmatch runs with no flags, so '*' also matches '/' and letter case matters. A zero return
    // means a match.
    return ::fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
    for (const std::string& pattern : patterns)
        if (glob_matches(pattern, text)) return true;
    return false;
}

bool origin_matches(const AccessEntry& entry, const CallerInfo& caller) {
    // A Local entry matches every local caller whatever its address. A Remote entry needs a
    // non-local caller whose URL matches the glob.
    if (entry.origin == AccessEntry::Origin::Local) return caller.local;
    return !caller.local && glob_matches(entry.remote_url_pattern, caller.url);
}

// The transparent comparator lets the string_view key be looked up without building a std::string.
const std::vector<AccessEntry>* entries_for(const PageAccessList::Entries& entries, std::string_view key) {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

}  // namespace

bool PageAccessList::permits(std::string_view key, const CallerInfo& caller) const {
    if (const auto* refusals = entries_for(denied, key))
        for (const AccessEntry& entry : *refusals)
            if (origin_matches(entry, caller)) return false;
    if (const auto* grants = entries_for(allowed, key))
        for (const AccessEntry& entry : *grants)
            if (origin_matches(entry, caller) &&
                (any_matches(entry.webview_patterns, caller.webview) || any_matches(entry.window_patterns, caller.window)))
                return true;
    // Keys with no entries end here, refused.
    return false;
}

PageAccessList page_access_list(const PermissionCatalogue& catalogue) {
    // The grant names constants of the catalogue: failing to resolve it is a broken build.
    ResolvedGrant grant = resolve_grant(catalogue, page_grant()).expect("resolving the page's grant");
    PageAccessList list;
    // Each key gets one default entry: Local origin, window glob "main", no webview globs. So a
    // local caller in window "main" is admitted, while a remote page or a window labelled
    // "settings" is refused. A key listed twice keeps its first entry.
    for (const std::string& key : grant.allowed) list.allowed.emplace(key, std::vector<AccessEntry>{AccessEntry{}});
    for (const std::string& key : grant.denied) list.denied.emplace(key, std::vector<AccessEntry>{AccessEntry{}});
    return list;
}

AccessAuthority build_access_authority() {
    AccessAuthority authority;
    authority.catalogue = build_permission_catalogue();
    authority.list = page_access_list(authority.catalogue);
    return authority;
}

}  // namespace mirovane
