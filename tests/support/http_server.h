#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace vorn::test {

struct ServerConnection;

// A scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port, served from its own threads
// (one per connection) and supporting keep-alive. Routes may be added or changed while it runs.
// The destructor stops it promptly even while a client is connected or a reply is delayed.
// In the HTTPS mode it speaks TLS with a self-signed certificate made when it starts, which no
// client trusts unless told to (certificateFile()).
class HttpServer final {
public:
    enum class Transport { Http, Https };

    using Headers = std::vector<std::pair<std::string, std::string>>;

    struct Reply {
        int status = 200;
        std::string reason = "OK";
        std::string body;
        Headers headers; // sent as given; Content-Length is added unless present
        // Waited before anything of the reply is sent.
        std::chrono::milliseconds delay{0};
        // Declares the length of the whole body, sends half of it and closes the connection.
        bool cutMidBody = false;
        // Declares no length: the body ends as the connection closes.
        bool untilClose = false;
        // Sends half of the body, waits this long, then sends the rest.
        std::chrono::milliseconds stallAfterHalf{0};
        // Sends the body in this many pieces, waiting trickleInterval before each.
        int tricklePieces = 0;
        std::chrono::milliseconds trickleInterval{0};
        // Declares the length of the whole body (of a 206, of its part), sends this many bytes of
        // it and closes the connection.
        std::optional<std::size_t> cutAfter;
        // Honours "Range: bytes=<n>-" and "bytes=<n>-<m>" on a GET of a 200 reply: a 206 with
        // Content-Range for those bytes (to the end at most), a 416 with
        // "Content-Range: bytes */<size>" when n is not below the size, and the whole body with 200
        // when an If-Range differs from the reply's ETag and Last-Modified (given in `headers`).
        // Without it a Range is ignored.
        bool ranges = false;
        // Held until the replies to requests for these paths have all been sent (or cut, or have
        // stalled after their first half), so that later files are answered first. A guard gives
        // up waiting after 30 s.
        std::vector<std::string> answerAfter;

        static Reply text(std::string body);
        static Reply withStatus(int code, std::string reason);
        static Reply redirect(std::string location, int code = 302);
        // `body` with ranges honoured and this ETag (quotes included).
        static Reply ranged(std::string body, std::string etag);
    };

    // A reply, noted as its sending begins.
    struct Answer {
        std::string target;
        int status = 0;
    };

    struct Request {
        std::string method;
        std::string target; // as sent, query included
        Headers headers;
        // The value of the first header with this name, compared case-insensitively.
        std::optional<std::string> header(std::string_view name) const;
    };

    explicit HttpServer(Transport transport = Transport::Http);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:PORT" (or "https://...") followed by the path.
    std::string url(std::string_view path) const;
    int port() const { return listenPort; }
    // HTTPS mode: a PEM file holding the server's certificate, for a client to trust. It is valid
    // for 127.0.0.1 and localhost and is removed with the server.
    const std::string& certificateFile() const { return certificatePath; }

    // A request whose target (or, failing that, whose path without the query) equals the path
    // gets this reply; any other gets 404 "Not Found".
    void route(std::string path, Reply reply);
    // Shorthand for a 302 from one path to another on this server.
    void redirect(std::string from, std::string_view toPath);

    // Requests received so far for a target or for a path without its query.
    std::vector<Request> requests(std::string_view path) const;
    int requestCount(std::string_view path) const;
    // Replies so far, in the order their sending began.
    std::vector<Answer> answers() const;
    // Connections accepted so far: requests that reuse a kept-alive connection do not add one.
    int connectionCount() const { return connections.load(); }

private:
    void acceptLoop();
    void serve(int fd);
    void serveRequests(ServerConnection& peer);
    bool sendReply(ServerConnection& peer, const Request& request, const Reply& reply,
                   bool keepAlive);
    bool sendPreparedReply(ServerConnection& peer, const Request& request, const Reply& reply,
                           bool keepAlive);
    // Waits until the replies to all these paths were sent; false when the server stops first.
    bool waitForAnswers(const std::vector<std::string>& paths);
    // Waits for the duration unless the server stops first; false when it stops.
    bool pause(std::chrono::milliseconds duration) const;
    std::optional<Reply> findReply(std::string_view target) const;
    void closeConnection(int fd);

    int listenFd = -1;
    int listenPort = 0;
    ssl_ctx_st* tls = nullptr;
    std::string certificatePath;
    // Written once on shutdown and never drained, so every thread polling it wakes up.
    int stopPipe[2] = {-1, -1};
    std::atomic<int> connections{0};

    mutable std::mutex mutex;
    std::map<std::string, Reply, std::less<>> routes;
    std::vector<Request> received;
    std::vector<Answer> sent;
    std::vector<std::string> finished; // targets whose replies were sent (or cut) to the end
    std::condition_variable answered;
    bool stopping = false;
    std::set<int> openFds;
    std::vector<std::thread> workers;
    std::thread acceptor;
};

} // namespace vorn::test
