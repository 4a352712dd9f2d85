#include "platform/linux/notifier_libnotify.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

#include "platform/linux/glib_ptr.h"

namespace mirovane {
namespace {

// libnotify keeps process-wide state that is set up once and not thread-safe; every
// notifier of the process shares this lock.
std::mutex libnotify_mutex;

class LibnotifyNotifier final : public Notifier {
public:
    Result<void> show(const std::string& title, const std::string& body) override {
        std::lock_guard lock(libnotify_mutex);
        if (!notify_is_initted() && !notify_init("Mirovane")) return err("notifications cannot be set up");
        // The title is plain text to the server; the body is fixed.
        NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        GError* raw = nullptr;
        const bool shown = notify_notification_show(note, &raw);
        g_object_unref(note);
        GErrorPtr error(raw);
        if (shown) return {};
        return err("the notification could not be shown: " + std::string(error ? error->message : "unknown failure"));
    }
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier() { return std::make_shared<LibnotifyNotifier>(); }

}  // namespace mirovane
