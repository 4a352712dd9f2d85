#pragma once
// The page's side of the bridge: a script injected at document start (top frame only)
// defines `window.mirovane` with `invoke(cmd, args)` and `hideWindow()`; calls arrive as
// script messages with a reply and go to the PageBridge. A call counts as local only when it
// comes from the top frame while the view shows a page of exactly "mirovane://localhost".
// Answers travel back as JSON text, so the keys of fixed records keep their declared order;
// rejections carry the plain text.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "desktop/page_bridge.h"

namespace mirovane {

// Runs a task on the event-loop thread; any thread.
using PostToLoop = std::function<void(std::function<void()>)>;

class WebviewBridge {
public:
    // Installs the script and the message handler on `view`'s content manager. The bridge
    // and the view outlive this object.
    WebviewBridge(WebKitWebView* view, PageBridge& bridge, std::string window_label, PostToLoop post);
    ~WebviewBridge();
    WebviewBridge(const WebviewBridge&) = delete;
    WebviewBridge& operator=(const WebviewBridge&) = delete;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    WebKitWebView* view_;
    WebKitUserContentManager* content_;
    gulong handler_id_ = 0;
    PageBridge& bridge_;
    std::string window_label_;
    PostToLoop post_;
    std::string frame_key_;  // signs the top frame's calls
};

}  // namespace mirovane
