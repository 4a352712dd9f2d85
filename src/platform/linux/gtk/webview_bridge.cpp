#include "platform/linux/gtk/webview_bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/panic.h"

#include "platform/linux/gtk/asset_scheme.h"

namespace mirovane {
namespace {

constexpr const char* kHandlerName = "mirovane";

// Rejections become plain strings, answers are parsed from their JSON text. The object is
// frozen and cannot be replaced, so page code cannot wrap it.
//
// Every frame can post to the message channel itself, and the message does not say which
// frame sent it. The script runs in the top frame only and signs each call with a key
// that only it holds (FRAME_KEY is replaced per bridge), so a call without the key came
// from some other frame.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const key = "FRAME_KEY";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.mirovane;
  const post = channel && channel.postMessage.bind(channel);
  const stringify = JSON.stringify, parse = JSON.parse;
  const invoke = (cmd, args = {}) => {
    if (!post) return Promise.reject("The page bridge is not available.");
    let message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args, key });
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    return post(message).then(
      (text) => parse(text),
      (e) => { throw (e && typeof e.message === "string") ? e.message : String(e); });
  };
  const api = Object.freeze({ invoke, hideWindow: () => invoke("plugin:window|hide") });
  Object.defineProperty(window, "mirovane", { value: api, writable: false, configurable: false, enumerable: true });
})();)js";

// 128 random bits as hexadecimal text.
std::string new_frame_key() {
    std::array<unsigned char, 16> bytes{};
    for (std::size_t got = 0; got < bytes.size();) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) panic("no random bytes for the page bridge");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) text += {kHex[b >> 4], kHex[b & 15]};
    return text;
}

// Compares without stopping at the first difference.
bool same_key(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The reply and its context are WebKit objects: they are released on the event-loop
// thread whichever thread drops the last handle.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

std::shared_ptr<PendingReply> hold(WebKitScriptMessageReply* reply, JSCValue* value, const PostToLoop& post) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    return std::shared_ptr<PendingReply>(pending, [post](PendingReply* p) { post([p] { delete p; }); });
}

void send(PendingReply& pending, const Result<std::string>& answer) {
    if (answer) {
        JSCValue* text = jsc_value_new_string(pending.context, answer->c_str());
        webkit_script_message_reply_return_value(pending.reply, text);
        g_object_unref(text);
    } else {
        webkit_script_message_reply_return_error_message(pending.reply, answer.error().c_str());
    }
}

}  // namespace

WebviewBridge::WebviewBridge(WebKitWebView* view, PageBridge& bridge, std::string window_label, PostToLoop post)
    : view_(view),
      content_(webkit_web_view_get_user_content_manager(view)),
      bridge_(bridge),
      window_label_(std::move(window_label)),
      post_(std::move(post)),
      frame_key_(new_frame_key()) {
    std::string source(kScript);
    source.replace(source.find("FRAME_KEY"), std::string_view("FRAME_KEY").size(), frame_key_);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
    handler_id_ = g_signal_connect(content_, "script-message-with-reply-received::mirovane", G_CALLBACK(on_message), this);
}

WebviewBridge::~WebviewBridge() {
    g_signal_handler_disconnect(content_, handler_id_);
    webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
}

gboolean WebviewBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
    static_cast<WebviewBridge*>(self)->handle(value, reply);
    return TRUE;
}

void WebviewBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = hold(reply, value, post_);
    nlohmann::json request;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        request = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        send(*pending, err("A page call needs a command name."));
        return;
    }
    // Local: signed by the top frame's script, while the view shows the program's own page
    // (the signal does not say which page sent the message: the view's current one did).
    const auto key = request.find("key");
    const bool top_frame = key != request.end() && key->is_string() && same_key(key->get<std::string>(), frame_key_);
    const char* uri = webkit_web_view_get_uri(view_);
    PageCall call;
    call.name = request["cmd"].get<std::string>();
    call.args = request.contains("args") ? request["args"] : nlohmann::json::object();
    call.window = window_label_;
    call.webview = window_label_;
    call.local = top_frame && is_local_page_uri(uri);
    call.url = uri ? uri : "";
    call.respond = [pending, post = post_](Result<std::string> answer) {
        post([pending, answer = std::move(answer)] { send(*pending, answer); });
    };
    bridge_.handle(std::move(call));
}

}  // namespace mirovane
