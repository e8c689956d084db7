#include "core/net/transfer_loop.h"

#include "core/net/curl_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vorn::net {
namespace {

// "https://host:port" of a URL: the requests that may share connections. A URL without "//" is
// its own server; libcurl refuses it anyway.
std::string serverOf(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

Error errorOf(const std::exception_ptr& thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        return Error{e.what()};
    } catch (...) {
        return Error{"unknown exception"};
    }
}

} // namespace

struct TransferLoop::Impl {
    struct Running {
        Id id = 0;
        LoopRequest request;
        std::string server;
        CURL* handle = nullptr;
        std::unique_ptr<detail::CurlRequest> curl;
        HeadSink head; // notes the protocol, then calls the request's own
    };
    struct Server {
        std::size_t running = 0;
        // Learnt from the first answer. Until then an https server is given as many requests as
        // one HTTP/2 connection takes: they wait in libcurl for its first connection (PIPEWAIT)
        // and go over it at once if ALPN makes it HTTP/2; otherwise libcurl opens at most
        // maxConnectionsPerServer and keeps the rest waiting in order.
        std::optional<bool> multiplexed;
    };

    CURLM* multi = nullptr;
    // A wake was sent that no poll has taken yet.
    std::atomic<bool> wakePending{false};
    std::string caFile;
    Id nextId = 1;
    struct Queued {
        Id id = 0;
        LoopRequest request;
        std::string server; // serverOf(request.url), worked out once
    };
    std::deque<Queued> queue;
    // How many queued requests each server has, so that a run whose servers are all busy does not
    // look at every queued request.
    std::map<std::string, std::size_t, std::less<>> queuedPerServer;
    std::map<Id, std::unique_ptr<Running>> running;
    std::map<std::string, Server> servers;
    // Every byte the loop's transfers have moved: the speed floor holds for all of them together.
    std::uint64_t bytesMoved = 0;

    ~Impl()
    {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
    }

    static std::size_t roomOf(const std::string& name, const Server& server)
    {
        const bool manyStreams = server.multiplexed.value_or(name.starts_with("https:"));
        const std::size_t limit = manyStreams ? maxStreamsPerConnection : maxConnectionsPerServer;
        return limit > server.running ? limit - server.running : 0;
    }

    void enqueue(Id id, LoopRequest request, QueuePlace place)
    {
        std::string server = serverOf(request.url);
        ++queuedPerServer[server];
        Queued item{id, std::move(request), std::move(server)};
        if (place == QueuePlace::Front) {
            queue.push_front(std::move(item));
        } else {
            queue.push_back(std::move(item));
        }
    }

    // Takes a request out of the queue.
    Queued dequeue(const std::deque<Queued>::iterator& it)
    {
        Queued item = std::move(*it);
        queue.erase(it);
        const auto count = queuedPerServer.find(item.server);
        if (count != queuedPerServer.end() && --count->second == 0) {
            queuedPerServer.erase(count);
        }
        return item;
    }

    // Starts queued requests, in order, while their servers have room. A request whose server is
    // full waits, and so does every later one of that server; others go by. Once no server of a
    // queued request has room, the rest of the queue is not looked at.
    void startQueued()
    {
        std::map<std::string, std::size_t, std::less<>> room;
        std::size_t serversWithRoom = 0;
        for (const auto& [name, count] : queuedPerServer) {
            const std::size_t free = roomOf(name, servers[name]);
            room.emplace(name, free);
            serversWithRoom += free > 0 ? 1 : 0;
        }
        for (auto it = queue.begin(); it != queue.end() && serversWithRoom > 0;) {
            const auto slot = room.find(it->server);
            if (slot == room.end() || slot->second == 0) {
                ++it;
                continue;
            }
            if (--slot->second == 0) {
                --serversWithRoom;
            }
            const std::ptrdiff_t at = it - queue.begin();
            Queued item = dequeue(it);
            start(item.id, std::move(item.request), item.server);
            it = queue.begin() + at;
        }
    }

    void start(Id id, LoopRequest request, const std::string& server)
    {
        auto entry = std::make_unique<Running>();
        Running& r = *entry;
        r.id = id;
        r.request = std::move(request);
        r.server = server;
        r.head = [this, &r](const HttpResponse& response) {
            long version = 0;
            if (curl_easy_getinfo(r.handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
                servers[r.server].multiplexed = version == CURL_HTTP_VERSION_2_0;
            }
            return !r.request.head || r.request.head(response);
        };
        HttpRequestOptions options;
        options.headers = r.request.headers;
        r.curl = std::make_unique<detail::CurlRequest>(r.request.limits, r.request.body, r.head,
                                                       options);
        r.curl->shareSpeedFloor(bytesMoved);
        r.handle = curl_easy_init();
        Status status =
            r.handle == nullptr
                ? Status(Error{curl_easy_strerror(CURLE_FAILED_INIT), ErrorKind::Network})
                : r.curl->configure(r.handle, r.request.url, caFile);
        if (status.ok()) {
            // Over TLS, waits for a connection that is being set up, in case ALPN makes it
            // HTTP/2, rather than opening one more. Plain http learns that only from a whole
            // answer, which a request must not wait for.
            if (server.starts_with("https:")) {
                (void)curl_easy_setopt(r.handle, CURLOPT_PIPEWAIT, 1L);
            }
            // Messages come only for handles still in the multi handle, whose entries live.
            (void)curl_easy_setopt(r.handle, CURLOPT_PRIVATE, &r);
            if (const CURLMcode code = curl_multi_add_handle(multi, r.handle); code != CURLM_OK) {
                status = Error{curl_multi_strerror(code), ErrorKind::Network};
            }
        }
        if (!status.ok()) {
            finished.emplace_back(std::move(entry), status.error());
            return;
        }
        ++servers[server].running;
        running.emplace(id, std::move(entry));
    }

    // Takes a running request out of libcurl; its outcome is reported by reportFinished().
    void retire(std::map<Id, std::unique_ptr<Running>>::iterator it, Result<HttpResponse> outcome)
    {
        std::unique_ptr<Running> entry = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi, entry->handle);
        --servers[entry->server].running;
        finished.emplace_back(std::move(entry), std::move(outcome));
    }

    void collect()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            char* privateData = nullptr;
            (void)curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
            if (privateData == nullptr) {
                continue;
            }
            const auto it = running.find(reinterpret_cast<Running*>(privateData)->id);
            if (it == running.end()) {
                continue;
            }
            Running& r = *it->second;
            const CURLcode code = message->data.result;
            Result<HttpResponse> outcome =
                r.curl->sinkException() ? Result<HttpResponse>(errorOf(r.curl->sinkException()))
                                        : r.curl->finish(r.handle, code);
            retire(it, std::move(outcome));
        }
    }

    // Calls the `done` of what finished, after the loop's own state is settled, so that a
    // callback may add or cancel requests.
    void reportFinished()
    {
        while (!finished.empty()) {
            auto [entry, outcome] = std::move(finished.front());
            finished.pop_front();
            if (entry->handle != nullptr) {
                curl_easy_cleanup(entry->handle);
                entry->handle = nullptr;
            }
            if (entry->request.done) {
                entry->request.done(std::move(outcome));
            }
        }
    }

    std::deque<std::pair<std::unique_ptr<Running>, Result<HttpResponse>>> finished;
};

TransferLoop::TransferLoop()
    : impl(std::make_unique<Impl>())
{
    detail::initCurlOnce();
    impl->multi = curl_multi_init();
    if (impl->multi != nullptr) {
        (void)curl_multi_setopt(impl->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        (void)curl_multi_setopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                                static_cast<long>(maxConnectionsPerServer));
        (void)curl_multi_setopt(impl->multi, CURLMOPT_MAX_CONCURRENT_STREAMS,
                                static_cast<long>(maxStreamsPerConnection));
    }
}

TransferLoop::~TransferLoop()
{
    cancelAll();
}

void TransferLoop::cancelAll()
{
    while (!impl->running.empty()) {
        cancel(impl->running.begin()->first);
    }
    while (!impl->queue.empty()) {
        cancel(impl->queue.front().id);
    }
    impl->reportFinished();
}

void TransferLoop::setCaFile(std::string pemFile)
{
    impl->caFile = std::move(pemFile);
}

TransferLoop::Id TransferLoop::add(LoopRequest request, QueuePlace place)
{
    const Id id = impl->nextId++;
    impl->enqueue(id, std::move(request), place);
    return id;
}

void TransferLoop::run(std::chrono::milliseconds timeout)
{
    if (impl->multi == nullptr) {
        // Without a multi handle nothing can run: every request fails at once.
        while (!impl->queue.empty()) {
            LoopRequest request = impl->dequeue(impl->queue.begin()).request;
            if (request.done) {
                request.done(Error{curl_easy_strerror(CURLE_FAILED_INIT), ErrorKind::Network});
            }
        }
        return;
    }
    impl->startQueued();
    int active = 0;
    curl_multi_perform(impl->multi, &active);
    impl->collect();
    if (impl->finished.empty()) {
        // Wakes from now on must reach this poll; one that came before is still there for it.
        impl->wakePending.store(false);
        curl_multi_poll(impl->multi, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
        curl_multi_perform(impl->multi, &active);
        impl->collect();
    }
    impl->reportFinished();
}

void TransferLoop::wake()
{
    // Helpers that finish many small jobs would otherwise send a wake each; one is enough until
    // the loop polls again.
    if (impl->multi != nullptr && !impl->wakePending.exchange(true)) {
        curl_multi_wakeup(impl->multi);
    }
}

void TransferLoop::cancel(Id id)
{
    const auto queued = std::find_if(impl->queue.begin(), impl->queue.end(),
                                     [id](const auto& item) { return item.id == id; });
    if (queued != impl->queue.end()) {
        LoopRequest request = impl->dequeue(queued).request;
        if (request.done) {
            request.done(Error{cancelledText(), ErrorKind::Cancelled});
        }
        return;
    }
    const auto it = impl->running.find(id);
    if (it == impl->running.end()) {
        return;
    }
    impl->retire(it, Error{cancelledText(), ErrorKind::Cancelled});
    impl->reportFinished();
}

std::size_t TransferLoop::pending() const
{
    return impl->queue.size() + impl->running.size();
}

Result<HttpResponse> TransferLoop::get(const std::string& url, const HttpLimits& limits,
                                       const BodySink& sink, const HeadSink& head,
                                       const HttpRequestOptions& request)
{
    std::optional<Result<HttpResponse>> outcome;
    const Id id = add({url, limits, request.headers, head, sink,
                       [&outcome](Result<HttpResponse> done) { outcome = std::move(done); }},
                      QueuePlace::Front);
    while (!outcome) {
        if (request.cancel != nullptr && request.cancel->load()) {
            cancel(id); // calls `done` at once
        }
        if (!outcome) {
            run(std::chrono::milliseconds(100));
        }
    }
    return std::move(*outcome);
}

} // namespace vorn::net
