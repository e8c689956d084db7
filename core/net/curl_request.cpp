#include "core/net/curl_request.h"

#include "core/common/text.h"
#include "core/net/system_proxy.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <utility>

namespace vorn::net::detail {

namespace {

constexpr long maxRedirects = 10;
// Larger reads than libcurl's 16 KiB default: fewer calls per byte on fast links.
constexpr long bufferSize = 256L * 1024;
constexpr const char* allowedProtocols = "http,https";
constexpr const char* secureProtocols = "https";

using Transfer = CurlRequest::State;
using HeadStage = CurlRequest::HeadStage;
using StopReason = CurlRequest::StopReason;

// Reads "HTTP/1.1 404 Not Found". Every response of a redirect chain (and any 1xx) starts with
// a status line, so the last one seen belongs to the final response. HTTP/2 and HTTP/3 send no
// reason phrase; libcurl then synthesises "HTTP/2 404 " and the reason stays empty.
bool parseStatusLine(std::string_view line, HttpResponse& response)
{
    if (!line.starts_with("HTTP/")) {
        return false;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    std::string_view rest = line.substr(space + 1);
    long code = 0;
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
        code = code * 10 + (rest[digits] - '0');
        ++digits;
    }
    // The response is written only after this last check, so a line turned down leaves it
    // untouched and onHeader goes on to treat it as an ordinary line.
    if (digits != 3) {
        return false;
    }
    rest.remove_prefix(digits);
    if (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
        rest.remove_suffix(1);
    }
    response.status = code;
    response.reason = std::string(rest);
    return true;
}

// Tells whether the line is a Location header with a value. "Location:" followed by blanks alone
// does not count, so a 3xx response carrying it is taken as final.
bool isLocationHeader(std::string_view line)
{
    constexpr std::string_view name = "location:";
    if (line.size() <= name.size() || !equalsIgnoringAsciiCase(line.substr(0, name.size()), name)) {
        return false;
    }
    return line.find_first_not_of(" \t\r\n", name.size()) != std::string_view::npos;
}

// Keeps "Name: value" of the response being read; folded continuation lines are dropped.
void addHeaderField(std::string_view line, HttpResponse& response)
{
    // A colon in first place means an empty name. Once the list holds maxResponseHeaders fields,
    // further ones are dropped without failing the transfer. Repeated names are kept as separate
    // entries in the order received.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
        line.front() == '\t' || response.headers.size() >= maxResponseHeaders) {
        return;
    }
    std::string_view value = line.substr(colon + 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && blank(value.back())) {
        value.remove_suffix(1);
    }
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
}

// Keeps the most telling reason (see StopReason) should a later callback find a second one.
void stopFor(Transfer& transfer, StopReason reason)
{
    transfer.stoppedBecause = std::max(transfer.stoppedBecause, reason);
}

// Checked in every callback, so that a cancel ends the transfer at its next byte or tick.
bool cancelRequested(Transfer& transfer)
{
    if (transfer.cancel == nullptr || !transfer.cancel->load()) {
        return false;
    }
    stopFor(transfer, StopReason::Cancelled);
    return true;
}

// Whether the head that just ended is the final response's: libcurl goes on past a 1xx, and past
// a 3xx that names a place to go on to.
bool endsFinalHead(const Transfer& transfer)
{
    const long status = transfer.response.status;
    return status >= 200 &&
           !(status / 100 == 3 && transfer.headStage == HeadStage::ReadingRedirectHead);
}

// Hands the final head to the head sink; false ends the transfer.
bool deliverFinalHead(Transfer& transfer)
{
    transfer.headStage = HeadStage::FinalHeadDelivered;
    try {
        return !*transfer.head || (*transfer.head)(transfer.response);
    } catch (...) {
        transfer.sinkException = std::current_exception();
        return false;
    }
}

void countProgress(Transfer& transfer, size_t length)
{
    transfer.stallWatch.bytesSeen += length;
    if (transfer.stallWatch.shared != nullptr) {
        *transfer.stallWatch.shared += length;
    }
}

size_t onHeader(char* data, size_t size, size_t count, void* userData)
{
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t length = size * count;
    countProgress(*transfer, length);
    const std::string_view line(data, length);
    if (cancelRequested(*transfer)) {
        return 0;
    }
    const bool delivered = transfer->headStage == HeadStage::FinalHeadDelivered;
    if (parseStatusLine(line, transfer->response)) {
        if (!delivered) {
            transfer->headStage = HeadStage::AwaitingFinalHead;
        }
        transfer->response.headers.clear();
    } else if (line == "\r\n" || line == "\n") {
        if (!delivered && endsFinalHead(*transfer) && !deliverFinalHead(*transfer)) {
            return 0;
        }
    } else {
        if (!delivered && isLocationHeader(line)) {
            transfer->headStage = HeadStage::ReadingRedirectHead;
        }
        addHeaderField(line, transfer->response);
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* userData)
{
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t length = size * count;
    countProgress(*transfer, length);
    transfer->bodyBytes += length;
    if (cancelRequested(*transfer)) {
        return CURL_WRITEFUNC_ERROR;
    }
    if (transfer->maxBody > 0 && transfer->bodyBytes > transfer->maxBody) {
        stopFor(*transfer, StopReason::BodyTooLarge);
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        if (!(*transfer->sink)(transfer->response, std::string_view(data, length))) {
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        transfer->sinkException = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// libcurl calls this often while data moves and about once a second while it does not.
int onProgress(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(userData);
    if (cancelRequested(*transfer)) {
        return 1;
    }
    CurlRequest::StallWatch& watch = transfer->stallWatch;
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t shared = watch.shared != nullptr ? *watch.shared : watch.bytesSeen;
    if (!watch.lastProgress) {
        watch.lastProgress = now;
        watch.windowStart = now;
        watch.sharedAtWindowStart = shared;
    }
    if (watch.bytesSeen != watch.bytesAtLastProgress) {
        watch.bytesAtLastProgress = watch.bytesSeen;
        watch.lastProgress = now;
    } else if (watch.limit.count() > 0 && now - *watch.lastProgress >= watch.limit) {
        stopFor(*transfer, StopReason::Stalled);
        return 1;
    }
    if (watch.limit.count() > 0 && now - watch.windowStart >= watch.limit) {
        const auto seconds = std::chrono::duration<double>(now - watch.windowStart).count();
        if (static_cast<double>(shared - watch.sharedAtWindowStart) <
            static_cast<double>(watch.minimumSpeed) * seconds) {
            stopFor(*transfer, StopReason::TooSlow);
            return 1;
        }
        watch.windowStart = now;
        watch.sharedAtWindowStart = shared;
    }
    return 0;
}

// Sets the options of one request and remembers the first that libcurl refused: a libcurl built
// without one must not fetch with that rule silently dropped.
class OptionSetter final {
public:
    explicit OptionSetter(CURL* handle)
        : handle(handle)
    {
    }

    // After a refusal the later options are skipped, so configure can list them all and look at
    // failure() once. curl_easy_setopt is variadic and converts nothing: T must be the very type
    // the option reads, hence 1L rather than 1.
    template <class T> void set(CURLoption option, T value, std::string_view name)
    {
        if (!refused.empty()) {
            return;
        }
        if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
            refused =
                "libcurl option " + std::string(name) + " refused: " + curl_easy_strerror(code);
        }
    }

    // Empty when every option was taken.
    const std::string& failure() const { return refused; }

private:
    CURL* handle;
    std::string refused;
};

} // namespace

// Threads that arrive together wait until the first has finished the global initialisation, which
// must be complete before handles are used.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlRequest::CurlRequest(const HttpLimits& limits, const BodySink& sink, const HeadSink& head,
                         const HttpRequestOptions& request)
    : limits(limits)
{
    state.sink = &sink;
    state.head = &head;
    state.cancel = request.cancel;
    state.maxBody = limits.maxBody;
    state.stallWatch.limit = limits.stall;
    state.stallWatch.minimumSpeed = limits.minimumSpeed;
    for (const std::string& line : request.headers) {
        curl_slist* extended = curl_slist_append(headerList.get(), line.c_str());
        if (extended == nullptr) {
            headerFailure = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
            break;
        }
        (void)headerList.release();
        headerList.reset(extended);
    }
}

Status CurlRequest::configure(CURL* handle, const std::string& url, const std::string& caFile)
{
    if (!headerFailure.empty()) {
        return Error{headerFailure, ErrorKind::Network};
    }
    errorBuffer[0] = '\0';
    OptionSetter options(handle);
    options.set(CURLOPT_ERRORBUFFER, errorBuffer, "CURLOPT_ERRORBUFFER");
    options.set(CURLOPT_URL, url.c_str(), "CURLOPT_URL");
    // Requests are made from background threads; signals would reach the wrong one.
    options.set(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL");
    options.set(CURLOPT_PROTOCOLS_STR, allowedProtocols, "CURLOPT_PROTOCOLS_STR");
    origin = asciiLower(std::string_view(url).substr(0, 8)) == "https://" ? Origin::Secure
                                                                          : Origin::Plain;
    options.set(CURLOPT_REDIR_PROTOCOLS_STR,
                origin == Origin::Secure ? secureProtocols : allowedProtocols,
                "CURLOPT_REDIR_PROTOCOLS_STR");
    options.set(CURLOPT_FOLLOWLOCATION, 1L, "CURLOPT_FOLLOWLOCATION");
    options.set(CURLOPT_MAXREDIRS, maxRedirects, "CURLOPT_MAXREDIRS");
    options.set(CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER");
    options.set(CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST");
    const ProxyRoute route = systemProxyFor(url);
    switch (route.kind) {
    case ProxyRoute::Kind::CurlEnvironment:
        break;
    case ProxyRoute::Kind::Direct:
        // The empty text overrides the environment's proxy variables too.
        options.set(CURLOPT_PROXY, "", "CURLOPT_PROXY");
        break;
    case ProxyRoute::Kind::Proxy:
        options.set(CURLOPT_PROXY, route.proxy.c_str(), "CURLOPT_PROXY");
        // The route already heeds the settings' bypass list; no_proxy must not undo it.
        options.set(CURLOPT_NOPROXY, "", "CURLOPT_NOPROXY");
        break;
    }
    // A proxy's answer to CONNECT would otherwise read as the head of the final response.
    options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "CURLOPT_SUPPRESS_CONNECT_HEADERS");
    if (limits.total.count() > 0) {
        options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()),
                    "CURLOPT_TIMEOUT_MS");
    } else {
        options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()),
                    "CURLOPT_CONNECTTIMEOUT_MS");
    }
    if (!caFile.empty()) {
        options.set(CURLOPT_CAINFO, caFile.c_str(), "CURLOPT_CAINFO");
    }
    options.set(CURLOPT_NOPROGRESS, 0L, "CURLOPT_NOPROGRESS");
    options.set(CURLOPT_XFERINFOFUNCTION, onProgress, "CURLOPT_XFERINFOFUNCTION");
    options.set(CURLOPT_XFERINFODATA, &state, "CURLOPT_XFERINFODATA");
    options.set(CURLOPT_HEADERFUNCTION, onHeader, "CURLOPT_HEADERFUNCTION");
    options.set(CURLOPT_HEADERDATA, &state, "CURLOPT_HEADERDATA");
    options.set(CURLOPT_WRITEFUNCTION, onBody, "CURLOPT_WRITEFUNCTION");
    options.set(CURLOPT_WRITEDATA, &state, "CURLOPT_WRITEDATA");
    if (headerList) {
        options.set(CURLOPT_HTTPHEADER, headerList.get(), "CURLOPT_HTTPHEADER");
    }
    if (!options.failure().empty()) {
        return Error{options.failure(), ErrorKind::Network};
    }
    // Only speed rests on this one, and libcurl refuses a change while the handle still holds
    // the buffer of an earlier transfer.
    (void)curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, bufferSize);
    return {};
}

Result<HttpResponse> CurlRequest::finish(CURL* handle, CURLcode code)
{
    if (code != CURLE_OK) {
        switch (state.stoppedBecause) {
        case StopReason::Cancelled:
            return Error{cancelledText(), ErrorKind::Cancelled};
        case StopReason::BodyTooLarge:
            return Error{bodyLimitText(limits.maxBody), ErrorKind::TooLarge};
        case StopReason::Stalled:
            return Error{"Operation timed out: no data received for " +
                             std::to_string(limits.stall.count()) + " seconds",
                         ErrorKind::Stalled};
        case StopReason::TooSlow:
            return Error{"Operation too slow: less than " + std::to_string(limits.minimumSpeed) +
                             " bytes/sec received over " + std::to_string(limits.stall.count()) +
                             " seconds",
                         ErrorKind::Stalled};
        case StopReason::None:
            break;
        }
        // The redirect's response is the last one read: its Location names where it led.
        if (code == CURLE_UNSUPPORTED_PROTOCOL && origin == Origin::Secure) {
            if (const auto target = state.response.header("Location")) {
                return Error{"redirect refused: an https request may only go on to https, not to " +
                                 *target,
                             ErrorKind::Network};
            }
        }
        if (errorBuffer[0] != '\0') {
            return Error{errorBuffer, ErrorKind::Network};
        }
        return Error{curl_easy_strerror(code), ErrorKind::Network};
    }
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
        state.response.status = status;
    }
    return std::move(state.response);
}

} // namespace vorn::net::detail
