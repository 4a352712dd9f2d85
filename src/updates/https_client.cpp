/*
 * Runs one blocking HTTPS GET per call on a fresh libcurl easy handle. The body is collected into
 * the response through a write callback that enforces the size cap. Global libcurl set-up happens
 * once per process, in the first client's constructor. Also parses URLs for their scheme and turns
 * status codes into text.
 */
#include "updates/https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace mirovane {
namespace {

// These deleters let unique_ptr own the easy handle and the header lists, freeing them on every
// return path.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Write-callback state: the response body being filled, its cap, and whether the cap stopped the
// transfer.
struct Sink {
    std::vector<std::uint8_t>* body;
    std::size_t max_body;
    bool over = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // The body never grows past the cap, so the subtraction cannot wrap; with a cap of 10 and 8
    // bytes held, a 3-byte chunk is refused.
    if (n > sink->max_body - sink->body->size()) {
        sink->over = true;
        return 0;  // ends the transfer
    }
    sink->body->insert(sink->body->end(), data, data + n);
    return n;
}

// 1048576 gives "1 MiB"; 1572864 gives "1572864 bytes" because it is not a whole number of MiB.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

bool append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    // The old head was released first, so it is not freed here; it is now part of the grown list,
    // and when both heads are the same node this just takes it back.
    list.reset(grown);
    return true;
}

}  // namespace

HttpsClient::HttpsClient(std::string user_agent, HttpsTestRoute test_route)
    : user_agent_(std::move(user_agent)), test_route_(std::move(test_route)) {
    // The static once_flag makes curl_global_init run once per process, before any handle is made,
    // however many clients exist.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpsResponse> HttpsClient::get(const HttpsRequest& request) const {
    Easy easy(curl_easy_init());
    if (!easy) return err("the HTTP client could not start");
    HttpsResponse response;
    // The sink, the error buffer and both lists live until the function returns, which libcurl
    // needs because it keeps pointers to them during perform.
    Sink sink{&response.body, request.max_body};
    char error_text[CURL_ERROR_SIZE] = {};
    List headers;
    List resolve;
    if (!append(headers, "Accept: " + request.accept)) return err("out of memory");
    for (const auto& entry : test_route_.resolve)
        if (!append(resolve, entry)) return err("out of memory");

    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Both the first request and every redirect are limited to https; at most 10 redirects are
    // followed.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // No signals, so the time limit works on any thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // A declared Content-Length over the cap aborts before the body arrives; the write callback
    // catches bodies that declare none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    // The test CA file replaces the default store (CAPATH is cleared), and proxies are bypassed
    // for every host.
    if (!test_route_.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, test_route_.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());

    const CURLcode rc = curl_easy_perform(h);
    // Checked before rc: a refused chunk shows up as a write error, which must still read as an
    // oversized body.
    if (sink.over || rc == CURLE_FILESIZE_EXCEEDED)
        return err("The response is larger than " + size_text(request.max_body));
    // libcurl's detailed message when it wrote one, otherwise the generic text for the code.
    if (rc != CURLE_OK) return err(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc)));
    // Any status counts as success here; the caller judges it.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

Result<std::string> url_scheme(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return err("out of memory");
    // With no flags, text that lacks a scheme is rejected rather than given a default one.
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return err(curl_url_strerror(rc));
    char* scheme = nullptr;
    if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0); rc != CURLUE_OK)
        return err(curl_url_strerror(rc));
    // The scheme string is allocated by libcurl, so it is copied and then released with curl_free.
    std::string out(scheme);
    curl_free(scheme);
    return out;
}

std::string http_status_text(long status) {
    const char* phrase = nullptr;
    switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
    }
    // Unlisted codes keep their number: 299 gives "299 <unknown status code>".
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

}  // namespace mirovane
