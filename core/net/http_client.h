#pragma once

#include "core/common/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::net {

struct HttpLimits {
    // Covers the whole exchange, body included; zero means no overall limit.
    std::chrono::milliseconds total{0};
    // Used only when there is no overall limit.
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // A transfer that moves no byte for this long fails. So does one that, over a window of this
    // long, moves fewer than `minimumSpeed` bytes a second on average, counted over every transfer
    // it shares its driver with (a TransferLoop's, or the request alone): a server that trickles
    // is cut, a slow link shared by many streams is not. Zero: never stalls.
    std::chrono::seconds stall{60};
    std::uint64_t minimumSpeed = 1024;
    // The longest body accepted, in bytes; a longer one fails as soon as it passes the bound, with
    // bodyLimitText(maxBody) as its error. Zero means no bound.
    std::uint64_t maxBody = std::uint64_t{64} * 1024 * 1024;
};

// "yanıt 64 MiB sınırını aşıyor": the error of a body longer than `maxBody` bytes.
std::string bodyLimitText(std::uint64_t maxBody);

// The most header fields kept of one response; later ones are dropped.
inline constexpr std::size_t maxResponseHeaders = 256;

struct HttpResponse {
    long status = 0;
    std::string reason; // the reason phrase as the server sent it
    // The final response's header fields as sent (names in the server's letter case, values with
    // the surrounding blanks removed), at most maxResponseHeaders of them.
    std::vector<std::pair<std::string, std::string>> headers;
    // "404 Not Found": the code, a blank and the reason phrase.
    std::string statusText() const;
    // The value of the first header field with this name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

// What a request carries besides its address.
struct HttpRequestOptions {
    // Whole header lines sent with the request, such as "Range: bytes=10-".
    std::vector<std::string> headers;
    // When set (from any thread), the transfer ends with cancelledText() within about a second.
    const std::atomic<bool>* cancel = nullptr;
};

// The error of a request ended through HttpRequestOptions::cancel.
std::string cancelledText();

// Receives the body of the final response (after redirects) chunk by chunk. Returning false
// aborts the transfer.
using BodySink = std::function<bool(const HttpResponse& response, std::string_view chunk)>;
// Called once when the status line and headers of the final response have all arrived, before
// any of its body. Returning false aborts the transfer.
using HeadSink = std::function<bool(const HttpResponse& response)>;

// What makes a GET and waits for its end: an HttpClient, or a TransferLoop, whose connections the
// requests that follow then reuse.
class HttpGetter {
public:
    virtual ~HttpGetter() = default;

    // GET. A transport failure (also an aborted sink) is an error whose text is the library's
    // message; any HTTP status is a response.
    virtual Result<HttpResponse> get(const std::string& url, const HttpLimits& limits,
                                     const BodySink& sink, const HeadSink& head = {},
                                     const HttpRequestOptions& request = {}) = 0;

    struct TextResponse {
        HttpResponse response;
        std::string body;
    };
    // GET with the body kept in memory, for small documents; limits.maxBody bounds it.
    Result<TextResponse> getText(const std::string& url, const HttpLimits& limits);

protected:
    HttpGetter() = default;
    HttpGetter(const HttpGetter&) = default;
    HttpGetter& operator=(const HttpGetter&) = default;
};

// One libcurl easy handle. Requests made through the same client reuse its connections. Only
// http and https are fetched, redirects included; certificates are verified. Each request goes
// through the proxy the system's settings give for its URL (systemProxyFor); on Windows its
// redirects keep that route. Not thread-safe: one client belongs to one task.
class HttpClient final : public HttpGetter {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET. A transport failure (also an aborted sink) is an error whose text is the library's
    // message; any HTTP status is a response. An option that libcurl refuses fails the request
    // before it is sent, naming the option. An exception thrown by a sink ends the transfer and
    // propagates to the caller.
    Result<HttpResponse> get(const std::string& url, const HttpLimits& limits, const BodySink& sink,
                             const HeadSink& head = {},
                             const HttpRequestOptions& request = {}) override;
    using HttpGetter::getText;

    // Trusts only the certificate authorities in this PEM file instead of the system's. Meant for
    // servers that make their own authority, such as those of the tests.
    void setCaFile(std::string pemFile);
    // The file given to setCaFile, or the empty text: lets a task make more clients that trust
    // the same authorities.
    const std::string& caFile() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace vorn::net
