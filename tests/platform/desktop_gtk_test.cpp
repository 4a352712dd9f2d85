// The desktop shell on a real X server: the window "main" with its settings, the page it
// renders, its window events, and the page bridge driven from inside the WebKit page.
// Each test process has its own Xvfb, session bus (with a fake tray host on it) and
// folders; the shell runs in-process with the real setup (fakes only for the credential
// store, volume, apps and input).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <vector>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop_shell/desktop_shell.h"
#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_volume.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/gtk_popover_window.h"
#include "support/dbus_bus.h"
#include "support/environment.h"
#include "support/fake_tray_host.h"
#include "support/poll.h"
#include "support/read_file.h"
#include "support/run_tool.h"
#include "support/xvfb.h"
#include "x11_tools.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::poll_until;
using test::read_file;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;

// Runs the GLib loop until `done` holds; false when `limit` passes first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Conditions outside GLib (the X server, files) are looked at again within 20 ms.
        GSource* tick = g_timeout_source_new(20);
        g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

// What a tool printed on standard output; empty when it could not start.
std::string tool_output(std::vector<std::string> argv) {
    auto run = test::run_tool(std::move(argv));
    return run ? run->out : std::string();
}

// How many visible windows are named exactly "Mirovane".
std::size_t visible_mirovane_windows() {
    const std::string ids = tool_output({"xdotool", "search", "--onlyvisible", "--name", "^Mirovane$"});
    return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), '\n'));
}

// Runs an async function body in the page; its returned string. A failing script is a test
// failure unless `may_fail`.
std::optional<std::string> page_run(WebKitWebView* view, const std::string& body, bool may_fail = false) {
    struct Outcome {
        bool done = false;
        bool may_fail;
        std::optional<std::string> text;
    } outcome{false, may_fail, std::nullopt};
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                out->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                if (!out->may_fail) ADD_FAILURE() << "page script failed: " << error->message;
                g_error_free(error);
            }
            out->done = true;
        },
        &outcome);
    EXPECT_TRUE(pump_until([&] { return outcome.done; }));
    return outcome.text;
}

// A page call through the bridge: {"ok": value} or {"err": text, "type": typeof text}.
json invoke(WebKitWebView* view, const std::string& command, const json& args = json::object()) {
    auto text = page_run(view, "try { return JSON.stringify({ok: await window.mirovane.invoke(" + json(command).dump() +
                                   ", " + args.dump() + ")}); } catch (e) { return JSON.stringify({err: e, type: typeof e}); }");
    return text ? json::parse(*text) : json();
}

bool page_loaded(WebKitWebView* view) {
    if (webkit_web_view_is_loading(view)) return false;
    auto state = page_run(view, "return document.readyState;");
    return state && *state == "complete";
}

class GtkShell : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = test::Xvfb::start(kScreenWidth, kScreenHeight).release();
        bus_ = test::DbusBus::start().release();
        if (!xvfb_ || !bus_) return;
        // A tray host shows the icon, so the window is the popover.
        tray_ = test::FakeTrayHost::start(bus_->address()).release();
        root_ = std::filesystem::temp_directory_path() / ("mirovane-gtk-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        for (const char* dir : {"home", "config", "data", "cache", "state", "runtime"})
            std::filesystem::create_directories(root_ / dir);
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        // No accessibility bus: it would start daemons of its own on the test's bus.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        available_ = gtk_desktop_available();
    }
    static void TearDownTestSuite() {
        delete tray_;
        delete bus_;
        delete xvfb_;
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    void SetUp() override {
        if (!available_) SKIP_OR_FAIL_ON_CI("no X server for GTK");
    }

    // Runs the helper with `body` on the event loop once setup is done; the exit code.
    static int run_shell(std::chrono::milliseconds first_show, std::function<void(DesktopShell&)> body) {
        SetupOptions options;
        options.data_dir = root_ / "data" / "helper";
        options.port = 0;
        options.announce = false;
        options.first_show_delay = first_show;
        options.secrets = std::make_shared<FakeSecretStore>();
        options.volume = std::make_shared<FakeVolume>();
        options.apps = std::make_shared<FakeApps>();
        options.input_thread = [](InputReceiver rx) {
            while (rx.recv()) {
            }
        };
        options.autostart = make_xdg_autostart(autostart_file(), std::string("/opt/Mirovane Helper/mirovane-helper"));
        return run_desktop(std::move(options), [body = std::move(body)](DesktopShell& shell) {
            shell.desktop->post([&shell, body] {
                body(shell);
                shell.desktop->exit(0);
            });
        });
    }

    static std::filesystem::path autostart_file() { return root_ / "config" / "autostart" / "mirovane-helper.desktop"; }

    static test::Xvfb* xvfb_;
    static test::DbusBus* bus_;
    static test::FakeTrayHost* tray_;
    static std::filesystem::path root_;
    static bool available_;
};

test::Xvfb* GtkShell::xvfb_ = nullptr;
test::DbusBus* GtkShell::bus_ = nullptr;
test::FakeTrayHost* GtkShell::tray_ = nullptr;
std::filesystem::path GtkShell::root_;
bool GtkShell::available_ = false;

unsigned long xid_of(GtkPopoverWindow& window) { return test::xid_of(window.gtk_window()); }

std::string xwininfo(unsigned long xid) { return tool_output({"xwininfo", "-id", std::to_string(xid)}); }

// A number after `label` in a tool's output, or -1.
long field(const std::string& text, const std::string& label) {
    auto at = text.find(label);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

struct Geometry {
    long x, y, width, height;
    bool viewable;
};

Geometry geometry(unsigned long xid) {
    const std::string info = xwininfo(xid);
    return {field(info, "Absolute upper-left X:"), field(info, "Absolute upper-left Y:"), field(info, "Width:"),
            field(info, "Height:"), info.find("Map State: IsViewable") != std::string::npos};
}

bool mapped(GtkPopoverWindow& window) { return gtk_widget_get_mapped(GTK_WIDGET(window.gtk_window())); }

// Menus and other pop-ups of this process on screen.
int popup_menus_shown() {
    int shown = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* w = toplevels; w; w = w->next)
        if (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            ++shown;
    g_list_free(toplevels);
    return shown;
}

GdkPixbuf* screenshot() {
    return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, kScreenWidth, kScreenHeight);
}

// Captures the screen until two captures a quarter of a second apart agree and `ready`
// accepts them (WebKit has painted); false when that does not happen in time. `shot` holds
// the last capture either way (the caller unrefs it).
bool settle_screen(GdkPixbuf*& shot, const std::function<bool(GdkPixbuf*)>& ready = {}) {
    std::string previous;
    auto last = std::chrono::steady_clock::now();
    return pump_until([&] {
        if (std::chrono::steady_clock::now() - last < 250ms) return false;
        last = std::chrono::steady_clock::now();
        if (shot) g_object_unref(shot);
        shot = screenshot();
        if (!shot || (ready && !ready(shot))) return false;
        std::string pixels(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot)), gdk_pixbuf_get_byte_length(shot));
        const bool settled = pixels == previous;
        previous = std::move(pixels);
        return settled;
    });
}

// Keeps a screen capture under test-artifacts/desktop/ and lets go of it.
void save_artifact(GdkPixbuf*& shot, const char* name) {
    if (!shot) return;
    const auto artifacts = std::filesystem::path(MIROVANE_BINARY_DIR) / "test-artifacts" / "desktop";
    std::filesystem::create_directories(artifacts);
    gdk_pixbuf_save(shot, (artifacts / name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    shot = nullptr;
}

TEST_F(GtkShell, WindowSettingsFirstShowRenderingAndWindowEvents) {
    const int code = run_shell(1500ms, [](DesktopShell& shell) {
        auto window = shell.desktop->main_window();
        ASSERT_NE(window, nullptr);
        const unsigned long xid = xid_of(*window);

        // Hidden at start, at its configured size.
        const Geometry hidden = geometry(xid);
        EXPECT_FALSE(hidden.viewable);
        EXPECT_EQ(hidden.width, 360);
        EXPECT_EQ(hidden.height, 620);

        // No phone is paired: it shows itself, its bottom-right corner 8 pixels inside the
        // screen's (the page may have fitted its height already).
        ASSERT_TRUE(pump_until([&] { return mapped(*window); }));
        const Geometry shown = geometry(xid);
        EXPECT_TRUE(shown.viewable);
        EXPECT_EQ(shown.x + shown.width, kScreenWidth - 8);
        EXPECT_EQ(shown.y + shown.height, kScreenHeight - 8);
        EXPECT_EQ(shown.width, 360);
        const std::string props = tool_output({"xprop", "-id", std::to_string(xid)});
        for (const char* expected : {"_NET_WM_NAME(UTF8_STRING) = \"Mirovane\"", "_NET_WM_STATE_ABOVE",
                                     "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                                     "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0", "_NET_WM_ICON(CARDINAL)"})
            EXPECT_NE(props.find(expected), std::string::npos) << expected << "\n" << props;
        // Not resizable by the user: equal minimum and maximum sizes.
        EXPECT_EQ(field(props, "program specified minimum size:"), 360) << props;
        EXPECT_EQ(field(props, "program specified maximum size:"), 360) << props;
        const auto min_at = props.find("program specified minimum size:"), max_at = props.find("program specified maximum size:");
        ASSERT_NE(min_at, std::string::npos);
        ASSERT_NE(max_at, std::string::npos);
        EXPECT_EQ(field(props.substr(min_at), " by "), field(props.substr(max_at), " by ")) << props;
        EXPECT_EQ(visible_mirovane_windows(), 1u);

        // It renders the embedded page, once the page has fitted the window to its content
        // and two screenshots a quarter of a second apart agree.
        WebKitWebView* view = window->web_view();
        ASSERT_TRUE(pump_until([&] { return page_loaded(view); }));
        EXPECT_TRUE(pump_until([&] {
            auto height = page_run(view, "return String(Math.ceil(document.body.getBoundingClientRect().height));");
            return height && geometry(xid).height == std::stol(*height);
        }));
        // Two frames drawn by the page after its last layout.
        page_run(view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return '';");
        GdkPixbuf* shot = nullptr;
        const Geometry area = geometry(xid);
        const bool painted = settle_screen(
            shot, [&](GdkPixbuf* screen) { return test::colours_in(screen, area.x, area.y, area.width, area.height) >= 3; });
        save_artifact(shot, "popover.png");
        EXPECT_TRUE(painted) << "the window stayed blank; see test-artifacts/desktop/popover.png";

        // A right click reaches the page and opens no menu of the view's own, which would
        // take the focus and hide the window under it.
        page_run(view, "window.menus = 0; addEventListener('contextmenu', () => ++window.menus); return '';");
        tool_output({"xdotool", "mousemove", std::to_string(area.x + 100), std::to_string(area.y + 100), "click", "3"});
        EXPECT_TRUE(pump_until([&] { return page_run(view, "return String(window.menus);") == "1"; }));
        EXPECT_EQ(popup_menus_shown(), 0);
        EXPECT_TRUE(mapped(*window));

        // A close request hides it; the helper goes on and can show it again.
        test::send_close_request(xid);
        ASSERT_TRUE(pump_until([&] { return !mapped(*window); }));
        EXPECT_EQ(window->is_visible(), false);
        shell.popover->show_near_tray();
        ASSERT_TRUE(pump_until([&] { return mapped(*window) && gtk_window_is_active(window->gtk_window()); }));

        // Shown under the pointer while the focus follows the pointer, the window takes the
        // focus from the pointer's hold on it, which is no loss of focus: it stays.
        test::send_close_request(xid);
        ASSERT_TRUE(pump_until([&] { return !mapped(*window); }));
        test::focus_follows_pointer();
        shell.popover->show_near_tray();
        EXPECT_TRUE(pump_until([&] { return mapped(*window) && test::input_focus() == xid; }));
        // Every focus event the handover caused is in and handled.
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        EXPECT_TRUE(mapped(*window));

        // The focus moving to another window hides it.
        test::FocusThief thief;
        ASSERT_TRUE(thief.take_focus());
        EXPECT_TRUE(pump_until([&] { return !mapped(*window); }));
    });
    EXPECT_EQ(code, 0);
}

// The page runs with nothing it does not use: no WebGL, audio, media, WebRTC or storage in
// it, nothing kept on disk, the smallest cache, drawn without a GL stack.
TEST_F(GtkShell, ThePageHasOnlyWhatItUses) {
    const int code = run_shell(1h, [](DesktopShell& shell) {
        WebKitWebView* view = shell.desktop->main_window()->web_view();
        ASSERT_TRUE(pump_until([&] { return page_loaded(view); }));
        auto features = page_run(view, R"js(
            const canvas = document.createElement("canvas");
            return JSON.stringify({
              webgl: canvas.getContext("webgl") !== null || canvas.getContext("webgl2") !== null,
              audio: typeof window.AudioContext !== "undefined",
              media: "canPlayType" in document.createElement("video"),
              capture: navigator.mediaDevices !== undefined,
              rtc: typeof window.RTCPeerConnection !== "undefined",
              storage: window.localStorage !== null,
            });)js");
        ASSERT_TRUE(features);
        EXPECT_EQ(json::parse(*features), (json{{"webgl", false}, {"audio", false}, {"media", false},
                                                {"capture", false}, {"rtc", false}, {"storage", false}}));
        EXPECT_TRUE(webkit_web_view_is_ephemeral(view));
        EXPECT_EQ(webkit_web_context_get_cache_model(webkit_web_view_get_context(view)),
                  WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
                  WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(GtkShell, PageBridgeFromInsideTheRealPage) {
    const int code = run_shell(1h, [](DesktopShell& shell) {
        auto window = shell.desktop->main_window();
        WebKitWebView* view = window->web_view();
        ASSERT_TRUE(pump_until([&] { return page_loaded(view); }));
        EXPECT_EQ(page_run(view, "return typeof window.mirovane.invoke + ' ' + typeof window.mirovane.hideWindow;"),
                  "function function");

        // Program commands resolve with their answers; status keeps its declared key order.
        EXPECT_EQ(invoke(view, "accessibility_granted"), (json{{"ok", true}}));
        EXPECT_EQ(invoke(view, "new_code"), (json{{"ok", nullptr}}));
        auto keys = page_run(view, "return JSON.stringify(Object.keys(await window.mirovane.invoke('status')));");
        ASSERT_TRUE(keys);
        EXPECT_EQ(json::parse(*keys),
                  (json{"code", "secs_left", "code_ttl", "enabled", "wifi_enabled", "ble_enabled", "apps_enabled",
                        "ble_status", "devices", "pending", "name", "ip", "port", "os", "net_status", "version",
                        "update", "input_allowed", "update_check", "firewall_ok"}));

        // Failures reject with their text as a plain string.
        struct Refusal { const char* command; json args; const char* text; } refusals[] = {
            {"bogus", json::object(), "Command bogus not found"},
            {"plugin:window|show", json::object(), "Command plugin:window|show not allowed by ACL"},
            {"plugin:notification|notify", json::object(), "Command plugin:notification|notify not allowed by ACL"},
            {"plugin:menu|new", json::object(), "Command plugin:menu|new is not available"},
            {"set_apps", json{{"enabled", 1}}, "invalid args `enabled` for command `set_apps`: expected a boolean"},
        };
        for (const auto& r : refusals) {
            SCOPED_TRACE(r.command);
            EXPECT_EQ(invoke(view, r.command, r.args), (json{{"err", r.text}, {"type", "string"}}));
        }

        // Start at login: an XDG autostart entry that starts this program.
        const auto entry = GtkShell::autostart_file();
        EXPECT_EQ(invoke(view, "plugin:autostart|is_enabled"), (json{{"ok", false}}));
        EXPECT_EQ(invoke(view, "plugin:autostart|enable"), (json{{"ok", nullptr}}));
        ASSERT_TRUE(std::filesystem::exists(entry));
        const std::string text = test::read_file(entry);
        EXPECT_NE(text.find("Exec=\"/opt/Mirovane Helper/mirovane-helper\"\n"), std::string::npos) << text;
        EXPECT_EQ(invoke(view, "plugin:autostart|is_enabled"), (json{{"ok", true}}));
        EXPECT_EQ(invoke(view, "plugin:autostart|disable"), (json{{"ok", nullptr}}));
        EXPECT_FALSE(std::filesystem::exists(entry));
        EXPECT_EQ(invoke(view, "plugin:autostart|is_enabled"), (json{{"ok", false}}));

        // The page fits the window to its content through fit_popover; shown in the lower
        // half of the screen, the window keeps its bottom edge.
        shell.popover->show_near_tray();
        ASSERT_TRUE(pump_until([&] { return mapped(*window); }));
        const unsigned long xid = xid_of(*window);
        long wanted = 0;
        EXPECT_TRUE(pump_until([&] {
            auto height = page_run(view, "return String(Math.ceil(document.body.getBoundingClientRect().height));");
            wanted = height ? std::stol(*height) : 0;
            const Geometry now = geometry(xid);
            return now.height == wanted && now.y + now.height == kScreenHeight - 8 && now.x == kScreenWidth - 8 - 360;
        })) << "page height " << wanted << "\n" << xwininfo(xid);
        EXPECT_NE(wanted, 620);

        // Escape's hide: the page hides its own window.
        EXPECT_EQ(page_run(view, "await window.mirovane.hideWindow(); return 'done';"), "done");
        EXPECT_TRUE(pump_until([&] { return !mapped(*window); }));

        // The page cannot navigate away from the embedded assets or open windows. The hook
        // sees every request before the view's own handler; a handler connected after it is
        // reached only by requests that the view's handler left undecided (allowed).
        struct Requests {
            std::vector<std::string> seen, undecided;
        } requests;
        auto requested_uri = [](WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> std::string {
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return "";
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        };
        static decltype(requested_uri)* uri_of = nullptr;
        uri_of = &requested_uri;
        const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        const gulong hook = g_signal_add_emission_hook(
            signal, 0,
            [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
                static_cast<Requests*>(data)->seen.push_back((*uri_of)(
                    WEBKIT_POLICY_DECISION(g_value_get_object(&params[1])),
                    static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]))));
                return TRUE;
            },
            &requests, nullptr);
        const gulong after = g_signal_connect(
            view, "decide-policy",
            G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) -> gboolean {
                static_cast<Requests*>(data)->undecided.push_back((*uri_of)(decision, type));
                return FALSE;
            }),
            &requests);
        const std::string start_uri = webkit_web_view_get_uri(view);
        const std::string popup = start_uri + "?popup";
        // Past the popup blocker, so that the request reaches the policy decision.
        webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
        page_run(view, "const a = document.createElement('a'); a.href = '" + popup +
                           "'; a.target = '_blank'; document.body.append(a); a.click(); a.remove(); return '';");
        page_run(view, "location.href = 'https://example.invalid/away'; return '';");
        auto seen = [&](const std::string& uri) {
            return std::find(requests.seen.begin(), requests.seen.end(), uri) != requests.seen.end();
        };
        EXPECT_TRUE(pump_until([&] { return seen(popup) && seen("https://example.invalid/away"); }));
        g_signal_remove_emission_hook(signal, hook);
        g_signal_handler_disconnect(view, after);
        EXPECT_EQ(requests.undecided, std::vector<std::string>{}) << "allowed through the lock";
        EXPECT_EQ(webkit_web_view_get_uri(view), start_uri);

        // A page process that ends takes the page with it: the window loads it again.
        page_run(view, "window.before = true; return '';");
        webkit_web_view_terminate_web_process(view);
        EXPECT_TRUE(pump_until([&] {
            return !webkit_web_view_is_loading(view) &&
                   page_run(view, "return String(document.readyState == 'complete' && window.before === undefined);",
                            true) == "true";
        }));
        EXPECT_EQ(invoke(view, "accessibility_granted"), (json{{"ok", true}}));
    });
    EXPECT_EQ(code, 0);
}

// The helper executable as a user starts it: its environment with the given changes
// (an empty value removes the variable), standard input from a pipe, standard error to a file.
struct Helper {
    pid_t pid = -1;
    int input = -1;
};

extern "C" char** environ;

Helper start_helper(const std::map<std::string, std::string>& changes, const std::filesystem::path& errors) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [key, value] : changes)
        if (!value.empty()) env.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = std::string(MIROVANE_BINARY_DIR) + "/mirovane-helper";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    Helper helper;
    if (posix_spawn(&helper.pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) helper.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    helper.input = pipe_fds[1];
    return helper;
}

std::optional<int> exit_code(pid_t pid) {
    int status = 0;
    if (!poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

TEST_F(GtkShell, HelperShowsThePopoverWithADisplayAndTheConsoleWithout) {
    const auto home = root_ / "helper";
    std::map<std::string, std::string> env{
        {"HOME", (home / "home").string()},       {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
    };
    std::filesystem::create_directories(home / "home");

    // With a display: the popover shows itself (no phone is paired); SIGTERM ends it as Quit does.
    Helper desktop = start_helper(env, home / "desktop.err");
    ASSERT_GT(desktop.pid, 0);
    EXPECT_TRUE(poll_until([] { return visible_mirovane_windows() > 0; }))
        << read_file(home / "desktop.err");
    ::kill(desktop.pid, SIGTERM);
    EXPECT_EQ(exit_code(desktop.pid), 0);
    ::close(desktop.input);
    EXPECT_EQ(read_file(home / "desktop.err").find("no X display"), std::string::npos);

    // Without one: the console shell, said once on standard error; "quit" ends it.
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    Helper console = start_helper(env, home / "console.err");
    ASSERT_GT(console.pid, 0);
    EXPECT_TRUE(poll_until([&] { return read_file(home / "console.err").find("no X display") != std::string::npos; }));
    ASSERT_EQ(::write(console.input, "quit\n", 5), 5);
    ::close(console.input);
    EXPECT_EQ(exit_code(console.pid), 0);
    const std::string said = read_file(home / "console.err");
    EXPECT_EQ(said.find("no X display: running the console shell (page commands as JSON lines on standard input)\n"),
              said.rfind("no X display"))
        << said;
}

// The popover page in the real window, from the embedded assets: the state line drawn from
// the helper's status, a QR code, and "New code" changing the code.
TEST_F(GtkShell, PopoverPageShowsStatusQrCodeAndANewCode) {
    const int code = run_shell(1h, [](DesktopShell& shell) {
        auto window = shell.desktop->main_window();
        WebKitWebView* view = window->web_view();
        shell.popover->show_near_tray();
        ASSERT_TRUE(pump_until([&] { return mapped(*window) && page_loaded(view); }));
        const auto text_of = [&](const char* id) {
            return page_run(view, std::string("return document.getElementById('") + id + "').textContent;").value_or("");
        };

        // The header shows the helper's status: its computer name and a state line.
        const json status = invoke(view, "status")["ok"];
        ASSERT_TRUE(status.is_object());
        EXPECT_TRUE(pump_until([&] { return text_of("computer") == status["name"].get<std::string>(); }));
        const std::set<std::string> states{"Ready on Wi\u2011Fi and Bluetooth", "Ready on Wi\u2011Fi",
                                           "Ready on Bluetooth", "Wi\u2011Fi and Bluetooth are off"};
        EXPECT_TRUE(states.contains(text_of("state-text"))) << text_of("state-text");

        // "Show code & QR" shows the code and a QR image.
        page_run(view, "document.getElementById('show-code').click(); return '';");
        const auto qr_drawn = [&] {
            return page_run(view, "const img = document.querySelector('#qr img');"
                                  "return String(Boolean(img && img.complete && img.naturalWidth > 0));") == "true";
        };
        ASSERT_TRUE(pump_until(qr_drawn));
        const std::string first = text_of("code");
        const std::string current = invoke(view, "status")["ok"]["code"];
        EXPECT_EQ(first, current.substr(0, 3) + " " + current.substr(3));
        const std::string first_image = page_run(view, "return document.querySelector('#qr img').src;").value_or("");

        // "New code" changes the code and its QR image.
        page_run(view, "document.getElementById('new-code').click(); return '';");
        ASSERT_TRUE(pump_until([&] { return text_of("code") != first; }));
        const std::string next = invoke(view, "status")["ok"]["code"];
        EXPECT_EQ(text_of("code"), next.substr(0, 3) + " " + next.substr(3));
        EXPECT_NE(next, current);
        EXPECT_TRUE(pump_until([&] {
            return qr_drawn() && page_run(view, "return document.querySelector('#qr img').src;") != first_image;
        }));

        // A picture of the window as the screen shows it, once the page has fitted it (to
        // the screen's height less a margin when the page is taller).
        const unsigned long xid = xid_of(*window);
        EXPECT_TRUE(pump_until([&] {
            auto height = page_run(view, "return String(Math.ceil(document.body.getBoundingClientRect().height));");
            return height && geometry(xid).height == std::min(std::stol(*height), long{kScreenHeight - 16});
        }));
        const Geometry area = geometry(xid);
        GdkPixbuf* shot = nullptr;
        EXPECT_TRUE(settle_screen(shot));
        ASSERT_NE(shot, nullptr);
        const auto artifacts = std::filesystem::path(MIROVANE_BINARY_DIR) / "test-artifacts" / "ui";
        std::filesystem::create_directories(artifacts);
        GdkPixbuf* popover = gdk_pixbuf_new_subpixbuf(shot, area.x, area.y, area.width, area.height);
        gdk_pixbuf_save(popover, (artifacts / "webkit-popover.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(popover);
        g_object_unref(shot);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirovane

namespace mirovane {
namespace {

// The page's content height in CSS pixels, as the page has it now.
long body_height(WebKitWebView* view) {
    auto height = page_run(view, "return String(Math.ceil(document.body.getBoundingClientRect().height));");
    return height ? std::stol(*height) : -1;
}

// The popover hides when the focus moves away while the code is revealed; the page hides
// the code then. Opened again, the window has the page's (shorter) height from its first
// frame on, in its place in the corner, with no jump.
TEST_F(GtkShell, ReopenedAfterARevealedCodeThePopoverHasThePagesHeightAtOnce) {
    const int code = run_shell(1h, [](DesktopShell& shell) {
        auto window = shell.desktop->main_window();
        WebKitWebView* view = window->web_view();
        const unsigned long xid = xid_of(*window);
        shell.popover->show_near_tray();
        ASSERT_TRUE(pump_until([&] { return mapped(*window) && page_loaded(view); }));
        page_run(view, "await document.fonts.ready; return '';");
        long closed = 0;
        ASSERT_TRUE(pump_until([&] {
            closed = body_height(view);
            return geometry(xid).height == closed;
        }));

        page_run(view, "document.getElementById('show-code').click(); return '';");
        long revealed = 0;
        ASSERT_TRUE(pump_until([&] {
            revealed = std::min(body_height(view), long{kScreenHeight - 16});
            return revealed > closed && geometry(xid).height == revealed;
        })) << geometry(xid).height;

        // The focus goes elsewhere: hidden, and the hidden window takes the page's height.
        // Hidden on the X server too, so its next viewable state is the new showing.
        test::FocusThief thief;
        ASSERT_TRUE(thief.take_focus());
        ASSERT_TRUE(pump_until([&] { return !mapped(*window) && !geometry(xid).viewable; }));
        EXPECT_TRUE(pump_until([&] { return window->outer_size()->height == std::uint32_t(closed); }))
            << window->outer_size()->height << " while hidden, the page is " << closed;

        shell.popover->show_near_tray();
        ASSERT_TRUE(pump_until([&] { return geometry(xid).viewable; }));
        const Geometry first = geometry(xid);
        EXPECT_EQ(first.height, closed);
        EXPECT_EQ(first.y + first.height, kScreenHeight - 8);
        EXPECT_EQ(body_height(view), closed);

        GdkPixbuf* shot = nullptr;
        const bool painted = settle_screen(
            shot, [&](GdkPixbuf* screen) { return test::colours_in(screen, first.x, first.y, first.width, 70) >= 3; });
        const Geometry settled = geometry(xid);
        EXPECT_EQ(settled.height, closed);
        EXPECT_EQ(settled.y, first.y);
        save_artifact(shot, "popover-reopened.png");
        EXPECT_TRUE(painted) << "see test-artifacts/desktop/popover-reopened.png";
    });
    EXPECT_EQ(code, 0);
}

// Only the top frame of a page at exactly mirovane://localhost makes local calls: a frame
// inside the page posting on its own, and the same page script at another address, call
// as outsiders, whose own-command calls the access list refuses.
TEST_F(GtkShell, PageCallsCountAsLocalOnlyFromTheTopFrameOfTheProgramsOwnOrigin) {
    const int code = run_shell(1h, [](DesktopShell& shell) {
        WebKitWebView* view = shell.desktop->main_window()->web_view();
        ASSERT_TRUE(pump_until([&] { return page_loaded(view); }));
        const json refused = {{"err", "Command accessibility_granted not allowed by ACL"}, {"type", "string"}};
        EXPECT_EQ(invoke(view, "accessibility_granted"), (json{{"ok", true}}));

        struct Frame { const char* name; const char* message; } frames[] = {
            {"no key", "{cmd: 'accessibility_granted', args: {}}"},
            {"a guessed key", "{cmd: 'accessibility_granted', args: {}, key: '00000000000000000000000000000000'}"},
        };
        for (const auto& f : frames) {
            SCOPED_TRACE(f.name);
            auto answer = page_run(
                view, std::string("const f = document.createElement('iframe'); document.body.append(f);"
                                  "try {"
                                  "  const text = await f.contentWindow.webkit.messageHandlers.mirovane.postMessage("
                                  "      JSON.stringify(") + f.message + "));"
                                  "  return JSON.stringify({ok: JSON.parse(text)});"
                                  "} catch (e) {"
                                  "  return JSON.stringify({err: e && e.message !== undefined ? e.message : String(e)});"
                                  "} finally { f.remove(); }");
            ASSERT_TRUE(answer);
            EXPECT_EQ(json::parse(*answer), (json{{"err", refused["err"]}}));
        }

        // The window's own guard keeps the view on the program's pages; past it, the page
        // script and its key are there, the origin is not.
        const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        // (GLib matches handlers only by their closure, function or data: the guard has none.)
        const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
        ASSERT_EQ(g_signal_handlers_block_matched(view, match, signal, 0, nullptr, nullptr, nullptr), 1u);
        for (const char* origin : {"mirovane://other/", "mirovane://localhost:8080/", "mirovane://user@localhost/",
                                   "https://localhost/"}) {
            SCOPED_TRACE(origin);
            webkit_web_view_load_html(view, "<!doctype html><title>Elsewhere</title><body></body>", origin);
            ASSERT_TRUE(pump_until([&] {
                return page_loaded(view) && page_run(view, "return document.title;") == "Elsewhere";
            }));
            EXPECT_EQ(page_run(view, "return typeof window.mirovane.invoke;"), "function");
            EXPECT_EQ(invoke(view, "accessibility_granted"), refused);
        }
        g_signal_handlers_unblock_matched(view, match, signal, 0, nullptr, nullptr, nullptr);

        // Back on the program's page, calls are local again.
        webkit_web_view_load_uri(view, (std::string(kAssetOrigin) + "index.html").c_str());
        ASSERT_TRUE(pump_until([&] {
            return page_loaded(view) && page_run(view, "return document.title;") == "Mirovane";
        }));
        EXPECT_EQ(invoke(view, "accessibility_granted"), (json{{"ok", true}}));
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirovane
