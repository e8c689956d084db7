/*
 * Runs blocking GETs on one libcurl easy handle that lives as long as its client, and words the
 * errors and status text callers see. Each get builds a fresh CurlRequest, lets it set up the
 * reset handle, performs the transfer while its callbacks feed the sinks, then has it turn the
 * outcome into a response or an error. getText sits on top of the virtual get, so it works with
 * any getter.
 */
#include "core/net/http_client.h"

#include "core/common/text.h"
#include "core/net/curl_request.h"

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

namespace vorn::net {

namespace {

std::string sizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kib = 1024;
    // The largest unit that divides the count exactly wins, so nothing is rounded: 67108864 gives
    // "64 MiB", while 1536 leaves 512 over a KiB and gives "1536 byte".
    if (bytes % (kib * kib * kib) == 0) {
        return std::to_string(bytes / (kib * kib * kib)) + " GiB";
    }
    if (bytes % (kib * kib) == 0) {
        return std::to_string(bytes / (kib * kib)) + " MiB";
    }
    if (bytes % kib == 0) {
        return std::to_string(bytes / kib) + " KiB";
    }
    return std::to_string(bytes) + " byte";
}

} // namespace

std::string bodyLimitText(std::uint64_t maxBody)
{
    return "yanıt " + sizeText(maxBody) + " sınırını aşıyor";
}

std::string cancelledText()
{
    return "istek iptal edildi";
}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string HttpResponse::statusText() const
{
    std::string text = std::to_string(status);
    if (!reason.empty()) {
        text += ' ';
        text += reason;
    }
    return text;
}

struct HttpClient::Impl {
    CURL* handle = nullptr;
    std::string caFile;
};

HttpClient::HttpClient()
    : impl(std::make_unique<Impl>())
{
    detail::initCurlOnce();
    // May yield null; the constructor does not report it, and each get then returns an error
    // instead.
    impl->handle = curl_easy_init();
}

HttpClient::~HttpClient()
{
    if (impl->handle != nullptr) {
        curl_easy_cleanup(impl->handle);
    }
}

Result<HttpResponse> HttpClient::get(const std::string& url, const HttpLimits& limits,
                                     const BodySink& sink, const HeadSink& head,
                                     const HttpRequestOptions& request)
{
    CURL* handle = impl->handle;
    if (handle == nullptr) {
        return Error{curl_easy_strerror(CURLE_FAILED_INIT), ErrorKind::Network};
    }
    // Already cancelled: no connection is opened.
    if (request.cancel != nullptr && request.cancel->load()) {
        return Error{cancelledText(), ErrorKind::Cancelled};
    }
    detail::CurlRequest transfer(limits, sink, head, request);
    // Resetting drops the previous request's options but keeps the connection cache, so the
    // next request to the same server reuses the open connection.
    curl_easy_reset(handle);
    if (auto status = transfer.configure(handle, url, impl->caFile); !status.ok()) {
        return status.error();
    }
    const CURLcode code = curl_easy_perform(handle);
    // Must come before finish, which would see only libcurl's write error and report the sink's
    // exception as a network failure.
    if (transfer.sinkException()) {
        std::rethrow_exception(transfer.sinkException());
    }
    return transfer.finish(handle, code);
}

void HttpClient::setCaFile(std::string pemFile)
{
    // Takes effect at the next get, which passes the path to configure; an empty one leaves
    // libcurl's default authorities in place.
    impl->caFile = std::move(pemFile);
}

const std::string& HttpClient::caFile() const
{
    return impl->caFile;
}

Result<HttpGetter::TextResponse> HttpGetter::getText(const std::string& url,
                                                     const HttpLimits& limits)
{
    std::string body;
    auto response = get(url, limits, [&body](const HttpResponse&, std::string_view chunk) {
        // Needs no size check: the request's body callback refuses a chunk that passes
        // limits.maxBody before calling the sink.
        body.append(chunk);
        return true;
    });
    if (!response) {
        // A body received in part is dropped here.
        return response.error();
    }
    return TextResponse{std::move(response).value(), std::move(body)};
}

} // namespace vorn::net
