#include "platform/linux/notifier_libnotify.h"

#include <libnotify/notify.h>

#include <mutex>

namespace mirovane {
namespace {

class LibnotifyNotifier final : public Notifier {
public:
    Result<void> show(const std::string& title, const std::string& body) override {
        // libnotify keeps process-wide state that is set up once and not thread-safe.
        std::lock_guard lock(mutex_);
        if (!notify_is_initted() && !notify_init("Mirovane")) return err("notifications cannot be set up");
        // The title is plain text to the server; the body is fixed.
        NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        GError* error = nullptr;
        const bool shown = notify_notification_show(note, &error);
        g_object_unref(note);
        if (shown) return {};
        std::string why = error ? error->message : "unknown failure";
        if (error) g_error_free(error);
        return err("the notification could not be shown: " + why);
    }

private:
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier() { return std::make_shared<LibnotifyNotifier>(); }

}  // namespace mirovane
