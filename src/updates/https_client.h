#pragma once
// Blocking HTTPS GET on libcurl for the update service. Only https is spoken, on the first
// request and on every redirect; the server's certificate and host name are always
// checked against the system's trust store. Each request has a time limit for the whole
// exchange and a cap on the body. Call from a blocking pool, never from the runtime.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace mirovane {

// For tests only: trust this CA file in place of the system's store, and reach host names
// through "host:port:address" entries without a proxy. The helper never sets it; nothing
// at run time (no setting, file or environment variable) reaches it.
struct HttpsTestRoute {
    std::string ca_file;
    std::vector<std::string> resolve;
};

struct HttpsRequest {
    std::string url;
    std::string accept;  // the Accept header
    std::size_t max_body = 0;
    std::chrono::milliseconds timeout{0};
};

struct HttpsResponse {
    long status = 0;
    std::vector<std::uint8_t> body;
};

class HttpsClient {
public:
    explicit HttpsClient(std::string user_agent, HttpsTestRoute test_route = {});

    // The response of any status; the transport's text when the exchange does not
    // complete (name resolution, connection, TLS, time limit, a body over the cap).
    Result<HttpsResponse> get(const HttpsRequest& request) const;

private:
    std::string user_agent_;
    HttpsTestRoute test_route_;
};

// The scheme of an absolute URL in lower case, or why the text is no URL.
Result<std::string> url_scheme(const std::string& text);

// "404 Not Found"; "599 <unknown status code>" for a number without a standard phrase.
std::string http_status_text(long status);

}  // namespace mirovane
