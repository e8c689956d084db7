#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn::net {

// Requests in flight at once over one HTTP/2 connection, as curl's own --parallel allows.
inline constexpr std::size_t maxStreamsPerConnection = 100;
// HTTP/1.1 keep-alive connections to one server, as browsers open.
inline constexpr std::size_t maxConnectionsPerServer = 6;

// One GET that a TransferLoop drives. The sinks and `done` are called on the thread that runs the
// loop.
struct LoopRequest {
    std::string url;
    HttpLimits limits;
    std::vector<std::string> headers; // whole header lines, such as "Range: bytes=10-"
    HeadSink head;
    BodySink body;
    // Called once with the outcome, as HttpClient::get gives it; a sink's exception becomes an
    // error of kind Other with its message, and a cancelled request an error of kind Cancelled.
    std::function<void(Result<HttpResponse>)> done;
};

// Where a request joins the queue of requests waiting for a connection or stream.
enum class QueuePlace { Front, Back };

// Drives many GETs on one thread through libcurl's multi interface. Over HTTPS a server that
// offers HTTP/2 (ALPN) gets up to maxStreamsPerConnection requests at once over one connection;
// any other server at most maxConnectionsPerServer connections with one request each. Requests
// wait in the loop's own queue, in the order added, until their server has room. Every rule of
// HttpClient holds: http and https only, redirects too, certificates verified, the system's
// proxy, bounds and stall limits; the speed floor (HttpLimits::minimumSpeed) is of all the loop's
// transfers together. Not thread-safe except wake(): one thread adds, runs and cancels.
class TransferLoop final : public HttpGetter {
public:
    using Id = std::uint64_t;

    TransferLoop();
    // Cancels what is queued or running (each `done` is called).
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // Trusts only the certificate authorities in this PEM file instead of the system's.
    void setCaFile(std::string pemFile);

    // Queues a request; it starts on a later run(). Never calls `done` itself. QueuePlace::Front
    // puts it before every queued one (a request the caller waits for).
    Id add(LoopRequest request, QueuePlace place = QueuePlace::Back);

    // Moves the transfers on: returns once at least one finished (its `done` called), wake() was
    // called, or `timeout` passed.
    void run(std::chrono::milliseconds timeout);

    // Makes a run() in progress, or the next one, return at once. Safe from any thread.
    void wake();

    // Ends one request, queued or running, with a Cancelled error; an unknown id is ignored.
    void cancel(Id id);

    // Ends every request, queued or running, with a Cancelled error.
    void cancelAll();

    // Requests queued or running.
    std::size_t pending() const;

    // One request run to its end before this returns, first in the queue; the loop moves the
    // others on meanwhile. Its connection stays for the requests that follow. A sink's exception
    // ends it as an error of kind Other; `request.cancel` ends it within a tenth of a second.
    Result<HttpResponse> get(const std::string& url, const HttpLimits& limits, const BodySink& sink,
                             const HeadSink& head = {},
                             const HttpRequestOptions& request = {}) override;
    using HttpGetter::getText;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace vorn::net
