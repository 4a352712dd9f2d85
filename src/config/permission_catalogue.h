#pragma once
// The framework's description of the page-callable commands of its own areas and of its
// services: per namespace, one "allow-" and one "deny-" permission per command and a
// default set. Nothing reads it at run time; the page's access list is what the page's
// grant reaches in it.
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace mirovane {

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed;  // command names
    std::vector<std::string> denied;
};

// Members are permission identifiers of the set's own namespace, or "namespace:set" for a
// set of another namespace. Kept in their stored order.
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct NamespaceManifest {
    std::optional<PermissionSet> default_set;
    std::optional<nlohmann::json> global_scope_schema;  // absent throughout
    std::map<std::string, Permission> permissions;      // by identifier, byte order
    std::map<std::string, PermissionSet> sets;          // named sets besides the default; none
};

// Namespace identifier -> manifest, in byte order ("core" before "core:app").
using PermissionCatalogue = std::map<std::string, NamespaceManifest>;

// The shell's own version query of namespace "core:app" (sorts between
// supports_multiple_windows and version).
inline constexpr std::string_view kShellVersionCommand = "ui_version";

PermissionCatalogue build_permission_catalogue();

// What the page is granted, as "namespace:identifier" names of sets and permissions.
std::span<const std::string_view> page_grant();

// The command keys ("plugin:" + namespace without "core:" + "|" + command) that the
// granted names reach, and those they deny. An unknown name is an error.
struct ResolvedGrant {
    std::set<std::string> allowed;
    std::set<std::string> denied;
};
Result<ResolvedGrant> resolve_grant(const PermissionCatalogue& catalogue, std::span<const std::string_view> names);

// "plugin:window|hide" for `hide` of "core:window".
std::string command_key(std::string_view ns, std::string_view command);

}  // namespace mirovane
