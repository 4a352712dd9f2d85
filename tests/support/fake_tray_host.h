#pragma once
// A desktop's tray and notification services for tests, on a bus of the test's own: a
// StatusNotifierWatcher that records the items registering with it, and a notification
// server that records what it was asked to show. Its objects are served on a thread of its
// own; the watcher's name can be taken and given back while it runs, as when a panel
// starts or ends, and its host can come and go while the watcher stays. Also reads and clicks an item the way a tray host does.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirovane::test {

class FakeTrayHost {
public:
    struct Registration {
        std::string service;  // as the item gave it
        std::string sender;   // the item's unique bus name
    };
    struct Notification {
        std::string app_name, summary, body;
        std::chrono::steady_clock::time_point at{};  // when the call arrived
    };
    // How the watcher answers an item's registration.
    enum class WatcherReply { Accept, Refuse, Never };

    // Nothing when the bus cannot be reached.
    static std::unique_ptr<FakeTrayHost> start(const std::string& bus_address, bool with_watcher = true,
                                               bool notifications = true);
    ~FakeTrayHost();
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;

    // Takes or gives back the watcher's well-known name.
    bool own_watcher();
    void release_watcher();
    // Registrations are recorded whatever the answer. Any thread, before or while serving.
    void set_watcher_reply(WatcherReply reply);
    // Whether a host (the panel that draws the items) is registered with the watcher; a
    // change is announced with the watcher's StatusNotifierHostRegistered or
    // StatusNotifierHostUnregistered signal. Registered at first.
    void set_host_registered(bool registered);
    // The notification server records each call at once and answers it after `delay`.
    void set_notify_delay(std::chrono::milliseconds delay);

    // Waits until at least `count` registrations (notifications) arrived; all of them by then.
    std::vector<Registration> wait_for_registrations(std::size_t count,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::vector<Notification> wait_for_notifications(std::size_t count,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::vector<Registration> registrations();
    std::vector<Notification> notifications();

    // A tray host's calls to an item (any thread except the item's own event loop).
    GVariant* item_property(const std::string& service, const char* name);  // owned by the caller; null on failure
    bool activate(const std::string& service, int x, int y);
    bool context_menu(const std::string& service, int x, int y);
    // The menu's items in order: (id, label, enabled, visible, has a shortcut).
    struct MenuEntry {
        int id;
        std::string label;
        bool enabled, visible, shortcut;
    };
    std::vector<MenuEntry> menu(const std::string& service);
    bool click_menu(const std::string& service, int id);
    // Whether a name has an owner on the bus.
    bool has_owner(const std::string& name);

    GDBusConnection* connection() const { return bus_; }

private:
    FakeTrayHost() = default;
    void serve();
    GVariant* call(const std::string& service, const char* path, const char* interface, const char* method,
                   GVariant* args, const char* reply_type);
    static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                            const gchar* method, GVariant* args, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                  const gchar* property, GError**, gpointer self);

    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool serve_notifications_ = true;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::vector<Registration> registrations_;
    std::vector<Notification> notifications_;
    WatcherReply watcher_reply_ = WatcherReply::Accept;
    bool host_registered_ = true;
    std::chrono::milliseconds notify_delay_{0};
    std::vector<GDBusMethodInvocation*> unanswered_;  // held until the host ends
};

}  // namespace mirovane::test
