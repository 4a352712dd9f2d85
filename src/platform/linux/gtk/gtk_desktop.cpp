#include "platform/linux/gtk/gtk_desktop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "desktop/framework_commands.h"
#include "core/panic.h"
#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/gtk_popover_window.h"
#include "platform/linux/page_env.h"

namespace mirovane {
namespace {

// The context of one small page from the program's own assets: nothing kept on disk, no
// cache beyond the page itself, and web and network processes that give memory back once
// they grow past about twice what the page needs (a third of the limit; more at half),
// instead of at a share of the machine's memory. They never end themselves over it.
WebKitWebContext* make_page_context() {
    constexpr guint kWebProcessLimitMb = 160;
    constexpr guint kNetworkProcessLimitMb = 48;
    // How often each process looks at its own size; a page that stays the same does not
    // grow between looks.
    constexpr double kPollSeconds = 120;
    WebKitMemoryPressureSettings* network = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(network, kNetworkProcessLimitMb);
    webkit_memory_pressure_settings_set_poll_interval(network, kPollSeconds);
    webkit_website_data_manager_set_memory_pressure_settings(network);
    webkit_memory_pressure_settings_free(network);

    WebKitMemoryPressureSettings* web = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(web, kWebProcessLimitMb);
    webkit_memory_pressure_settings_set_poll_interval(web, kPollSeconds);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", web, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(web);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
    return context;
}

gboolean run_task(gpointer data) {
    run_guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

}  // namespace

bool gtk_desktop_available() {
    static const bool available = [] {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return false;
        // The popover places itself in screen coordinates, which only X11 gives (XWayland on
        // Wayland desktops). The C locale stays: numbers are formatted the same everywhere.
        gdk_set_allowed_backends("x11");
        set_page_environment();
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return available;
}

GtkDesktop::GtkDesktop(std::shared_ptr<Autostart> autostart)
    : autostart_(std::move(autostart)), loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkDesktop::~GtkDesktop() {
    main_.reset();
    if (context_) g_object_unref(context_);
    g_main_loop_unref(loop_);
}

void GtkDesktop::add_service(DesktopService service) { services_.push_back(service); }
void GtkDesktop::on_setup(SetupHandler handler) { setup_ = std::move(handler); }
void GtkDesktop::on_window_event(WindowEventHandler handler) { window_event_ = std::move(handler); }
void GtkDesktop::on_command(CommandHandler handler) { command_ = std::move(handler); }

Result<int> GtkDesktop::run(AppConfig config) {
    if (!gtk_desktop_available()) {
        const char* display = std::getenv("DISPLAY");
        return err(std::string("cannot open the X display \"") + (display ? display : "") + "\"");
    }
    config_ = std::move(config);
    if (config_.window.theme == Theme::Dark)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    bridge_ = make_desktop_bridge(*this, config_.access, command_, services_, autostart_, [this](std::string_view label) {
        if (window_event_) window_event_(*this, WindowEvent{std::string(label), WindowEvent::Kind::CloseRequested});
    });

    context_ = make_page_context();
    register_asset_scheme(context_, config_.assets, config_.page.content_security_policy);
    if (config_.window.create) {
        main_ = std::make_shared<GtkPopoverWindow>(
            config_, context_, *bridge_, [this](std::function<void()> task) { post(std::move(task)); },
            [this](WindowEvent::Kind kind) { window_event(kind); });
    }

    if (setup_) {
        Result<void> ready = setup_(*this);
        if (!ready) panic("Failed to setup app: " + ready.error());
    }
    bool exit_requested;
    {
        std::lock_guard lock(mutex_);
        exit_requested = exit_code_.has_value();
    }
    // An exit asked for from here on reaches the loop as a posted quit.
    if (!exit_requested) g_main_loop_run(loop_);
    std::lock_guard lock(mutex_);
    ended_ = true;
    return exit_code_.value_or(0);
}


void GtkDesktop::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)),
                          [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void GtkDesktop::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (exit_code_) return;
        exit_code_ = code;
    }
    post([this] { g_main_loop_quit(loop_); });
}

bool GtkDesktop::run_until(const std::function<bool()>& finished) {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (exit_code_) return false;
        }
        if (finished()) return true;
        g_main_context_iteration(nullptr, TRUE);
    }
}

Result<void> GtkDesktop::hide_window(std::string_view label) {
    auto found = window(label);
    if (!found) return err("There is no window " + std::string(label) + ".");
    if (!found->hide()) return err("The window " + std::string(label) + " could not be hidden.");
    return {};
}

std::shared_ptr<PopoverWindow> GtkDesktop::window(std::string_view label) {
    if (main_ && label == config_.window.label) return main_;
    return nullptr;
}

void GtkDesktop::window_event(WindowEvent::Kind kind) {
    if (window_event_) window_event_(*this, WindowEvent{config_.window.label, kind});
}

}  // namespace mirovane
