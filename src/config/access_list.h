#pragma once
// Which framework and service commands the page may call: one entry per command key,
// resolved once at start from the page's grant over the permission catalogue. The
// program's own commands have no entries; the bridge lets them through from the local page.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permission_catalogue.h"

namespace mirovane {

struct AccessEntry {
    enum class Origin { Local, Remote };
    Origin origin = Origin::Local;
    std::string remote_url_pattern;                   // glob over the page's address, Remote only
    std::vector<std::string> window_patterns{"main"};  // globs over window labels
    std::vector<std::string> webview_patterns;         // globs over webview labels
    std::optional<std::uint64_t> scope_key;
};

// Who is calling, as the bridge knows it.
struct CallerInfo {
    std::string_view window;
    std::string_view webview;
    bool local = true;      // the page is the program's own, from the embedded assets
    std::string_view url;   // the page's address
};

struct PageAccessList {
    using Entries = std::map<std::string, std::vector<AccessEntry>, std::less<>>;
    Entries allowed;
    Entries denied;
    std::map<std::uint64_t, nlohmann::json> command_scopes;
    std::vector<nlohmann::json> global_scopes;

    // Keys compare as whole texts, byte for byte. A matching denied entry refuses; else an
    // allowed entry whose origin matches and whose webview or window pattern matches admits.
    bool permits(std::string_view key, const CallerInfo& caller) const;
};

// The page's list: what page_grant() reaches in the catalogue (97 keys, none denied).
PageAccessList page_access_list(const PermissionCatalogue& catalogue);

// What the framework keeps for its checks of page calls.
struct AccessAuthority {
    PermissionCatalogue catalogue;
    PageAccessList list;
    bool own_commands_restricted = false;
};

AccessAuthority build_access_authority();

}  // namespace mirovane
