#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

// One GET on a libcurl easy handle, shared by the blocking client and the transfer loop: the
// options every request carries, the callbacks that feed the sinks, and the reading of the outcome.
namespace vorn::net::detail {

void initCurlOnce();

class CurlRequest final {
public:
    // `sink` and `head` must outlive the request; the header lines are copied.
    CurlRequest(const HttpLimits& limits, const BodySink& sink, const HeadSink& head,
                const HttpRequestOptions& request);
    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;

    // Sets every option on a handle fresh or reset; an error names the first option libcurl
    // refused. The request must stay where it is until libcurl has finished with the handle.
    Status configure(CURL* handle, const std::string& url, const std::string& caFile);

    // The outcome once libcurl has finished the transfer with `code`. Errors carry their kind:
    // Cancelled, TooLarge, or Network.
    Result<HttpResponse> finish(CURL* handle, CURLcode code);

    // The speed floor counts the bytes of every transfer added to `bytes` (a loop's, which must
    // outlive the request), not this transfer's alone.
    void shareSpeedFloor(std::uint64_t& bytes) { state.stallWatch.shared = &bytes; }

    // What a sink threw, which ended the transfer; null when none did.
    std::exception_ptr sinkException() const { return state.sinkException; }

    // Where the header callback is among the heads of one transfer: each redirect and 1xx
    // response brings its own head before the final response's.
    enum class HeadStage {
        AwaitingFinalHead, // reading a head that may be the final response's
        // This head names a place to go on to: libcurl follows a 3xx that does, so it is not final.
        ReadingRedirectHead,
        // The head sink has had the final head, which it sees once; later lines (trailers) are
        // only kept.
        FinalHeadDelivered,
    };

    // Why the request's own rules ended the transfer, as opposed to libcurl, the network or a
    // sink. Ordered from the least to the most telling, and the most telling one seen is kept: a
    // cancelled transfer never reads as one too large or stalled.
    enum class StopReason { None, Stalled, TooSlow, BodyTooLarge, Cancelled };

    // Progress is any byte of a head or a body. A transfer stalls when none arrives for the limit,
    // and is too slow when a window of the limit ends with fewer than minimumSpeed bytes a second
    // moved by every transfer counted in `shared`. The clocks start with libcurl's first call, so a
    // request that waits for its turn does not count as stalled.
    struct StallWatch {
        std::chrono::steady_clock::duration limit{}; // zero: never stalls
        std::uint64_t minimumSpeed = 0;              // bytes a second
        std::optional<std::chrono::steady_clock::time_point> lastProgress;
        std::uint64_t bytesSeen = 0;
        std::uint64_t bytesAtLastProgress = 0;
        std::uint64_t* shared = nullptr; // bytes of the transfers sharing the driver; null: own
        std::chrono::steady_clock::time_point windowStart;
        std::uint64_t sharedAtWindowStart = 0;
    };

    // Shared with libcurl's callbacks, which run on the thread that drives the handle.
    struct State {
        HttpResponse response;
        const BodySink* sink = nullptr;
        const HeadSink* head = nullptr;
        const std::atomic<bool>* cancel = nullptr;
        std::uint64_t maxBody = 0; // zero: unbounded
        std::uint64_t bodyBytes = 0;
        HeadStage headStage = HeadStage::AwaitingFinalHead;
        StopReason stoppedBecause = StopReason::None;
        StallWatch stallWatch;
        // An exception thrown by a sink cannot unwind through libcurl; it is carried across.
        std::exception_ptr sinkException;
    };

private:
    // Where the request began: a request that began on https follows redirects to https only, so
    // that no redirect hands it to anyone on the path.
    enum class Origin { Plain, Secure };

    HttpLimits limits;
    Origin origin = Origin::Plain;
    State state;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList{nullptr,
                                                                           curl_slist_free_all};
    std::string headerFailure;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

} // namespace vorn::net::detail
