/*
 * register_asset_scheme gives WebKit a heap SchemeData holding the asset table and the policy,
 * with a callback that deletes it when WebKit lets go of it. Each request then runs serve on that
 * data. serve checks the origin, the method and the path, and answers either a not-found error or
 * a 200 response with the bytes, content type and headers.
 */
#include "platform/linux/gtk/asset_scheme.h"

#include <gio/gio.h>

#include <string>

#include "platform/linux/glib/glib_ptr.h"

namespace mirovane {
namespace {

struct SchemeData {
    AssetTable assets;
    std::string csp;
};

void fail(WebKitURISchemeRequest* request, const std::string& path) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No page file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* data = static_cast<const SchemeData*>(user_data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path && *raw_path ? raw_path : "/";
    // Checked on the full URI, so a request to another host, or one with a port or a user part,
    // gets not-found even when its path exists.
    if (!is_local_page_uri(webkit_uri_scheme_request_get_uri(request))) return fail(request, path);
    if (path == "/") path = "/index.html";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A missing method passes; only a method that is present and is not GET is refused.
    if (method && std::string_view(method) != "GET") return fail(request, path);
    auto bytes = data->assets.get(path);
    if (!bytes) return fail(request, path);

    const gsize size = bytes->size();
    // g_bytes_new copies the data, so the stream holds its own bytes rather than pointing into the
    // table.
    GBytesPtr body(g_bytes_new(bytes->data(), size));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    const std::string type(mime_for(path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // The policy is sent with every file served, not only with the HTML page.
    soup_message_headers_append(headers, "Content-Security-Policy", data->csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, AssetTable assets, std::string content_security_policy) {
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), serve, new SchemeData{assets, std::move(content_security_policy)},
        [](gpointer data) { delete static_cast<SchemeData*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

bool is_local_page_uri(const char* uri) {
    if (!uri) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    // A string that GLib cannot parse is never a local page.
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool local = scheme && std::string_view(scheme) == kAssetScheme && host &&
                       std::string_view(host) == kAssetHost && g_uri_get_port(parsed) == -1 &&
                       !g_uri_get_userinfo(parsed);
    g_uri_unref(parsed);
    return local;
}

}  // namespace mirovane
