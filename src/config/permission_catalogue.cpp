/*
 * Builds the permission catalogue from a static table of namespaces, and resolves a list of
 * permission names into the command keys they allow or deny. For each command the catalogue holds
 * an allow- and a deny- permission, and each namespace gets one default set. resolve_grant splits
 * each name into namespace and identifier, and Resolver expands sets recursively until it reaches
 * single permissions. Those permissions' commands become "plugin:ns|command" keys, which
 * page_access_list turns into entries.
 */
#include "config/permission_catalogue.h"

#include <array>

namespace mirovane {
namespace {

// Holds one namespace's raw data: command names spelled with underscores, and the members of its
// default set. A member is either a bare identifier in this namespace or a full name in another.
struct NamespaceData {
    std::string_view id;
    std::vector<std::string_view> commands;         // byte order
    std::vector<std::string_view> default_members;  // stored order
};

// Every permission follows from its command, so only commands and default sets are listed.
const std::array<NamespaceData, 14>& namespaces() {
    // Built on the first call and kept for the process; initialising a local static is thread
    // safe. The "core" entry has no commands of its own: its default set only names the default
    // sets of the core: sub-namespaces.
    static const std::array<NamespaceData, 14> table{{
        {"autostart",
         {"disable", "enable", "is_enabled"},
         {"allow-enable", "allow-disable", "allow-is-enabled"}},
        {"core",
         {},
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app",
         {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
          "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
          "set_dock_visibility", "supports_multiple_windows", kShellVersionCommand, "version"},
         {"allow-version", "allow-name", "allow-ui-version", "allow-identifier", "allow-bundle-type",
          "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
        {"core:event",
         {"emit", "emit_to", "listen", "unlisten"},
         {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image",
         {"from_bytes", "from_path", "new", "rgba", "size"},
         {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
          "set_text", "text"},
         {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
          "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
          "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
          "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
          "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
          "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"core:resources", {"close"}, {"allow-close"}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
          "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
          "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
          "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_position", "webview_show", "webview_size"},
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
        {"core:window",
         {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
          "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
          "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
          "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
          "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
          "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
          "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
          "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
          "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
          "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
          "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
          "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
          "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
          "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
         {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
          "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
          "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
          "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
          "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
          "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
          "allow-scene-identifier", "allow-internal-toggle-maximize"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
          "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
         {"allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
          "allow-register-listener", "allow-remove-listener", "allow-cancel", "allow-get-pending",
          "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch",
          "allow-list-channels", "allow-delete-channel", "allow-create-channel", "allow-permission-state"}},
        {"positioner",
         {"move_window", "move_window_constrained", "set_tray_icon_state"},
         {"allow-move-window", "allow-move-window-constrained", "allow-set-tray-icon-state"}},
        {"updater",
         {"check", "download", "download_and_install", "install"},
         {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    }};
    return table;
}

// Permission identifiers use hyphens where commands use underscores. For example, "is_enabled"
// gives "is-enabled", so its permission is "allow-is-enabled".
std::string hyphenated(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// The page's grant: the whole core default, window hide and close, and the three autostart
// permissions.
constexpr std::string_view kGrant[] = {
    "core:default",           "core:window:allow-hide",  "core:window:allow-close",
    "autostart:allow-enable", "autostart:allow-disable", "autostart:allow-is-enabled",
};

// "core:window:allow-hide" -> {"core:window", "allow-hide"}; the identifier never holds a colon.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
    // Splits at the last colon, so nested namespaces stay whole. A name without a colon returns an
    // empty namespace, which Resolver reads as the current one.
    auto colon = name.rfind(':');
    if (colon == std::string_view::npos) return {{}, name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

// Borrows both the catalogue and the output, so both must outlive the resolver. Each call to grant
// adds to the same out_.
class Resolver {
public:
    Resolver(const PermissionCatalogue& catalogue, ResolvedGrant& out) : catalogue_(catalogue), out_(out) {}

    // depth counts set nesting. "core:default" is depth 0, its member "core:window:default" is
    // depth 1, and that set's "allow-hide" is depth 2. Past 8, resolution stops with an error
    // instead of recursing further.
    Result<void> grant(std::string_view ns, std::string_view identifier, int depth = 0) {
        // Sets name sets of other namespaces; a cycle would be a broken catalogue.
        if (depth > 8) return err("permission sets nest too deeply at " + std::string(ns));
        auto manifest = catalogue_.find(std::string(ns));
        if (manifest == catalogue_.end()) return err("unknown permission namespace " + std::string(ns));
        const NamespaceManifest& m = manifest->second;
        const PermissionSet* set = nullptr;
        // The default set is matched by its identifier, which is "default" in
        // build_permission_catalogue. A named set with the same identifier, checked next, takes
        // its place.
        if (m.default_set && m.default_set->identifier == identifier) set = &*m.default_set;
        if (auto named = m.sets.find(std::string(identifier)); named != m.sets.end()) set = &named->second;
        if (set) {
            for (const std::string& member : set->members) {
                // A member like "allow-version" has no colon and resolves in the current
                // namespace; "core:path:default" switches to core:path.
                auto [member_ns, member_id] = split_name(member);
                auto granted = grant(member_ns.empty() ? ns : member_ns, member_id, depth + 1);
                // The first failing member aborts the whole grant. Keys already added stay in
                // out_, but resolve_grant discards out on error.
                if (!granted) return granted;
            }
            return {};
        }
        // The identifier is not a set, so it must name a single permission; if it names neither,
        // that is an error.
        auto permission = m.permissions.find(std::string(identifier));
        if (permission == m.permissions.end())
            return err("unknown permission " + std::string(ns) + ":" + std::string(identifier));
        // Permissions built here list their command in exactly one of the two lists. So an allow-
        // permission adds to allowed and a deny- permission to denied, both keyed under the
        // resolved namespace.
        for (const std::string& command : permission->second.allowed) out_.allowed.insert(command_key(ns, command));
        for (const std::string& command : permission->second.denied) out_.denied.insert(command_key(ns, command));
        return {};
    }

private:
    const PermissionCatalogue& catalogue_;
    ResolvedGrant& out_;
};

}  // namespace

std::string command_key(std::string_view ns, std::string_view command) {
    // Sub-namespaces of core lose the prefix: ("core:window", "hide") gives "plugin:window|hide",
    // while ("autostart", "enable") gives "plugin:autostart|enable".
    if (ns.starts_with("core:")) ns.remove_prefix(5);
    return "plugin:" + std::string(ns) + "|" + std::string(command);
}

PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue catalogue;
    for (const NamespaceData& data : namespaces()) {
        NamespaceManifest manifest;
        // Every namespace gets a default set with identifier "default" and an empty second field.
        // Its members are copied in table order.
        manifest.default_set = PermissionSet{"default", "", {data.default_members.begin(), data.default_members.end()}};
        for (std::string_view command : data.commands) {
            std::string name = hyphenated(command);
            // Each command yields two permissions: "set_focus" gives "allow-set-focus", which
            // allows it, and "deny-set-focus", which denies it. If a command appears twice,
            // emplace keeps the first.
            manifest.permissions.emplace("allow-" + name, Permission{"allow-" + name, {std::string(command)}, {}});
            manifest.permissions.emplace("deny-" + name, Permission{"deny-" + name, {}, {std::string(command)}});
        }
        // The 14 ids in the table are distinct, so each emplace adds a new manifest.
        catalogue.emplace(std::string(data.id), std::move(manifest));
    }
    return catalogue;
}

// Returns a view of the static array, which stays valid for the whole process.
std::span<const std::string_view> page_grant() { return kGrant; }

// Names are resolved in order into one result. The first failing name returns its error, and no
// partial grant is returned.
Result<ResolvedGrant> resolve_grant(const PermissionCatalogue& catalogue, std::span<const std::string_view> names) {
    ResolvedGrant out;
    Resolver resolver(catalogue, out);
    for (std::string_view name : names) {
        // Each top-level name starts at depth 0 in its own namespace: "autostart:allow-enable"
        // gives ("autostart", "allow-enable").
        auto [ns, identifier] = split_name(name);
        auto granted = resolver.grant(ns, identifier);
        if (!granted) return err(granted.error());
    }
    return out;
}

}  // namespace mirovane
