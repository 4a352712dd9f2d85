// The permission catalogue's shape and the page's access list it resolves to, against the
// figures written out by hand (not derived from the code under test).
#include "config/access_list.h"

#include <gtest/gtest.h>

#include <set>

#include "config/app_config.h"

namespace mirovane {
namespace {

// Hand-written figures per namespace: how many commands it has, and how many names its default set
// lists.
struct NamespaceFigures {
    const char* id;
    std::size_t commands;
    std::size_t default_members;
};

TEST(PermissionCatalogue, NamespacesInOrderWithTheirCounts) {
    // Listed in byte order, the order the catalogue iterates in, so "core" comes before
    // "core:app". "core" has no commands, so its 9 members can only be qualified names of other
    // sets, which is where the total of 9 default sets comes from.
    const NamespaceFigures expected[] = {
        {"autostart", 3, 3},    {"core", 0, 9},         {"core:app", 16, 8},    {"core:event", 4, 4},
        {"core:image", 5, 5},   {"core:menu", 22, 22},  {"core:path", 8, 8},    {"core:resources", 1, 1},
        {"core:tray", 12, 12},  {"core:webview", 18, 4}, {"core:window", 79, 28}, {"notification", 17, 17},
        {"positioner", 3, 3},   {"updater", 4, 4},
    };
    const PermissionCatalogue catalogue = build_permission_catalogue();
    ASSERT_EQ(catalogue.size(), std::size(expected));
    std::size_t commands = 0, permissions = 0, default_permissions = 0, default_sets = 0;
    auto it = catalogue.begin();
    for (const auto& figures : expected) {
        SCOPED_TRACE(figures.id);
        // Walks the catalogue in step with the table; a count mismatch already ended the test at
        // the ASSERT above.
        const auto& [id, manifest] = *it++;
        EXPECT_EQ(id, figures.id);
        // Each command has two permissions, one allow and one deny.
        EXPECT_EQ(manifest.permissions.size(), 2 * figures.commands);
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_EQ(manifest.default_set->members.size(), figures.default_members);
        EXPECT_TRUE(manifest.sets.empty());
        EXPECT_FALSE(manifest.global_scope_schema.has_value());
        // Catches a member listed twice in the same default set.
        std::set<std::string> seen;
        for (const std::string& member : manifest.default_set->members) {
            EXPECT_TRUE(seen.insert(member).second) << member << " twice";
            EXPECT_FALSE(member.starts_with("deny-")) << member;
            // A name containing ':' refers to a set in another namespace; an unqualified name must
            // be a permission of this manifest.
            const bool qualified = member.find(':') != std::string::npos;
            if (qualified) {
                ++default_sets;
            } else {
                ++default_permissions;
                EXPECT_TRUE(manifest.permissions.contains(member)) << member;
            }
        }
        commands += figures.commands;
        permissions += manifest.permissions.size();
    }
    // Sums of the table: 192 commands and 384 permissions. The 128 default members split into 119
    // permissions plus 9 sets.
    EXPECT_EQ(commands, 192u);
    EXPECT_EQ(permissions, 384u);
    EXPECT_EQ(default_permissions, 119u);
    EXPECT_EQ(default_sets, 9u);
}

TEST(PermissionCatalogue, EveryCommandHasOneAllowAndOneDenyPermission) {
    const PermissionCatalogue catalogue = build_permission_catalogue();
    struct Case { const char* ns; const char* permission; std::vector<std::string> allowed, denied; } cases[] = {
        {"core:tray", "allow-set-icon-with-as-template", {"set_icon_with_as_template"}, {}},
        {"updater", "deny-download-and-install", {}, {"download_and_install"}},
        {"notification", "allow-is-permission-granted", {"is_permission_granted"}, {}},
        {"core:app", "allow-ui-version", {"ui_version"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.permission);
        // at() throws if the namespace or the permission is absent, which fails the test.
        const Permission& p = catalogue.at(c.ns).permissions.at(c.permission);
        EXPECT_EQ(p.identifier, c.permission);
        EXPECT_EQ(p.allowed, c.allowed);
        EXPECT_EQ(p.denied, c.denied);
    }
    for (const auto& [ns, manifest] : catalogue)
        for (const auto& [id, p] : manifest.permissions) {
            EXPECT_EQ(p.allowed.size() + p.denied.size(), 1u) << ns << ":" << id;
            // The identifier is "allow-" or "deny-" plus the command with underscores turned into
            // hyphens; for example, set_icon_with_as_template gives
            // allow-set-icon-with-as-template.
            const std::string& command = p.allowed.empty() ? p.denied.front() : p.allowed.front();
            std::string hyphens = command;
            for (char& ch : hyphens) ch = ch == '_' ? '-' : ch;
            EXPECT_EQ(id, (p.allowed.empty() ? "deny-" : "allow-") + hyphens);
        }
    // Byte order of the permission map.
    const auto& tray = catalogue.at("core:tray").permissions;
    // Index of an identifier in the map's iteration order.
    auto position = [&](const char* id) { return std::distance(tray.begin(), tray.find(id)); };
    // A prefix sorts before its extensions, and "-as" sorts before "-with" because 'a' < 'w'.
    EXPECT_LT(position("allow-set-icon"), position("allow-set-icon-as-template"));
    EXPECT_LT(position("allow-set-icon-as-template"), position("allow-set-icon-with-as-template"));
    // Stored order, not sorted.
    EXPECT_EQ(catalogue.at("updater").default_set->members.back(), "allow-download-and-install");
}

TEST(PermissionCatalogue, SeventyThreeCommandsAreInNoSet) {
    const PermissionCatalogue catalogue = build_permission_catalogue();
    // Only namespaces with at least one allow permission outside the default set get an entry, so
    // the map comparison also proves that every other namespace has none.
    std::map<std::string, int> outside;
    for (const auto& [ns, manifest] : catalogue) {
        const auto& members = manifest.default_set->members;
        for (const auto& [id, p] : manifest.permissions)
            if (id.starts_with("allow-") && std::find(members.begin(), members.end(), id) == members.end())
                ++outside[ns];
    }
    // Each count is commands minus default members: 16 - 8, 18 - 4 and 79 - 28, giving 73 in all.
    EXPECT_EQ(outside, (std::map<std::string, int>{{"core:app", 8}, {"core:webview", 14}, {"core:window", 51}}));
}

// The 97 keys, per namespace, written out in key order.
const std::map<std::string, std::vector<std::string>>& expected_keys() {
    // Namespaces appear without the "core:" prefix, as they do in the keys: app 8, autostart 3,
    // event 4, image 5, menu 22, path 8, resources 1, tray 12, webview 4 and window 30, for 97 in
    // all.
    static const std::map<std::string, std::vector<std::string>> keys{
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "ui_version", "version"}},
        {"autostart", {"disable", "enable", "is_enabled"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                  "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                    "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
                    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                    "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                    "scene_identifier", "theme", "title"}},
    };
    return keys;
}

TEST(PageAccessList, HoldsExactlyTheNinetySevenGrantedKeys) {
    // The access list comes from the full app config built over the embedded assets.
    const AccessAuthority authority = build_app_config(embedded_assets()).access;
    const PageAccessList& list = authority.list;
    std::vector<std::string> expected;
    for (const auto& [ns, commands] : expected_keys())
        for (const auto& command : commands) expected.push_back("plugin:" + ns + "|" + command);
    // allowed iterates in key order, so the expected keys are sorted before the two vectors are
    // compared.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> actual;
    for (const auto& [key, entries] : list.allowed) {
        actual.push_back(key);
        // Each granted key has a single entry: local origin, window pattern "main", no webview
        // patterns and no scope.
        ASSERT_EQ(entries.size(), 1u) << key;
        EXPECT_EQ(entries[0].origin, AccessEntry::Origin::Local);
        EXPECT_EQ(entries[0].window_patterns, std::vector<std::string>{"main"});
        EXPECT_TRUE(entries[0].webview_patterns.empty());
        EXPECT_FALSE(entries[0].scope_key.has_value());
    }
    EXPECT_EQ(actual.size(), 97u);
    EXPECT_EQ(actual, expected);
    EXPECT_TRUE(list.denied.empty());
    EXPECT_TRUE(list.command_scopes.empty());
    EXPECT_TRUE(list.global_scopes.empty());
    EXPECT_FALSE(authority.own_commands_restricted);
}

TEST(PageAccessList, ResolvingNamesFailsForUnknownOnes) {
    const PermissionCatalogue catalogue = build_permission_catalogue();
    const std::string_view unknown_permission[] = {"core:window:allow-fly"};
    const std::string_view unknown_namespace[] = {"clipboard:default"};
    // A grant names the namespace and the permission separated by ':'; an unknown name on either
    // side makes resolution fail.
    EXPECT_FALSE(resolve_grant(catalogue, unknown_permission).ok());
    EXPECT_FALSE(resolve_grant(catalogue, unknown_namespace).ok());
    // A grant of a denying permission lands in the denied keys.
    const std::string_view deny[] = {"core:window:deny-hide"};
    auto resolved = resolve_grant(catalogue, deny);
    ASSERT_TRUE(resolved.ok());
    // The core:window namespace maps to the key prefix plugin:window, as with the allowed keys.
    EXPECT_EQ(resolved->denied, std::set<std::string>{"plugin:window|hide"});
    EXPECT_TRUE(resolved->allowed.empty());
}

TEST(PageAccessList, PermitsWholeKeysForTheLocalPageOfWindowMain) {
    const PageAccessList list = page_access_list(build_permission_catalogue());
    const CallerInfo main_local{"main", "main", true, "mirovane://localhost/index.html"};
    struct Case { const char* key; CallerInfo caller; bool permitted; } cases[] = {
        {"plugin:window|hide", main_local, true},
        {"plugin:window|close", main_local, true},
        {"plugin:autostart|is_enabled", main_local, true},
        {"plugin:window|show", main_local, false},
        {"plugin:window|set_size", main_local, false},
        {"plugin:window|set_position", main_local, false},
        {"plugin:notification|notify", main_local, false},
        {"plugin:updater|check", main_local, false},
        {"Plugin:window|hide", main_local, false},
        {"plugin:window|hide ", main_local, false},
        {"plugin:window|Hide", main_local, false},
        {"status", main_local, false},  // own commands have no entries
        {"plugin:window|hide", {"other", "other", true, ""}, false},
        {"plugin:window|hide", {"mainly", "mainly", true, ""}, false},
        {"plugin:window|hide", {"main", "main", false, "https://example.test/"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + std::string(c.caller.window));
        // Matching is exact. A changed letter case, a trailing space, the own command "status"
        // (which has no entries), a window named "other" or "mainly" (so "main" does not match as
        // a prefix), and a caller whose third field is false with a remote address are all
        // refused. Keys left out of the grants, such as show or notify, are refused too.
        EXPECT_EQ(list.permits(c.key, c.caller), c.permitted);
    }
}

TEST(PageAccessList, DeniedEntriesWinAndRemoteEntriesMatchTheAddress) {
    PageAccessList list;
    AccessEntry remote;
    remote.origin = AccessEntry::Origin::Remote;
    remote.remote_url_pattern = "https://*.example.test/*";
    list.allowed["plugin:window|title"] = {remote};
    list.allowed["plugin:window|hide"] = {AccessEntry{}};
    list.denied["plugin:window|hide"] = {AccessEntry{}};
    // The same key with an entry in both allowed and denied is refused.
    EXPECT_FALSE(list.permits("plugin:window|hide", {"main", "main", true, ""}));
    // The Remote entry admits only a caller whose third field is false and whose address matches
    // its * pattern. app.example.test matches and example.org does not, and a caller whose third
    // field is true is refused even with a matching address.
    EXPECT_TRUE(list.permits("plugin:window|title", {"main", "main", false, "https://app.example.test/x"}));
    EXPECT_FALSE(list.permits("plugin:window|title", {"main", "main", false, "https://example.org/x"}));
    EXPECT_FALSE(list.permits("plugin:window|title", {"main", "main", true, "https://app.example.test/x"}));
}

}  // namespace
}  // namespace mirovane
