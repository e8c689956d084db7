#include "tests/support/http_server.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

namespace {

constexpr std::string_view badRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string_view pathOf(std::string_view target)
{
    return target.substr(0, target.find('?'));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::string> findHeader(const HttpServer::Headers& headers, std::string_view name)
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string_view redirectReason(int code)
{
    switch (code) {
    case 301:
        return "Moved Permanently";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    default:
        return "Found";
    }
}

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Socket I/O is kept to these two functions so that an encrypted transport can take their place.
bool sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Appends what arrives on the socket; false when the peer closed, on an error, or on shutdown.
bool receiveMore(int fd, int stopFd, std::string& buffer)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        char chunk[16 * 1024];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }
}

// Splits "GET /x HTTP/1.1\r\nHost: ...\r\n" (the head without its final blank line).
bool parseHead(std::string_view head, HttpServer::Request& request, std::string& version)
{
    size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return false;
    }
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    version = std::string(line.substr(second + 1));
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        line = head.substr(0, lineEnd);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
        }
    }
    return true;
}

} // namespace

HttpServer::Reply HttpServer::Reply::text(std::string body)
{
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

HttpServer::Reply HttpServer::Reply::withStatus(int code, std::string reason)
{
    Reply reply;
    reply.status = code;
    reply.reason = std::move(reason);
    return reply;
}

HttpServer::Reply HttpServer::Reply::redirect(std::string location, int code)
{
    Reply reply;
    reply.status = code;
    reply.reason = std::string(redirectReason(code));
    reply.headers.emplace_back("Location", std::move(location));
    // A body the client must not mistake for the target's.
    reply.body = "moved";
    return reply;
}

std::optional<std::string> HttpServer::Request::header(std::string_view name) const
{
    return findHeader(headers, name);
}

HttpServer::HttpServer()
{
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("bind");
    }
    if (::listen(listenFd, 64) != 0) {
        fail("listen");
    }
    socklen_t length = sizeof address;
    if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("getsockname");
    }
    listenPort = ntohs(address.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer()
{
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &stop, 1);
    acceptor.join();
    {
        // Unblocks a worker stuck sending to a client that does not read.
        std::lock_guard lock(mutex);
        for (const int fd : openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // No worker is added once the acceptor has stopped.
    for (std::thread& worker : workers) {
        worker.join();
    }
    ::close(listenFd);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
}

std::string HttpServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(listenPort) + std::string(path);
}

void HttpServer::route(std::string path, Reply reply)
{
    std::lock_guard lock(mutex);
    routes.insert_or_assign(std::move(path), std::move(reply));
}

void HttpServer::redirect(std::string from, std::string_view toPath)
{
    route(std::move(from), Reply::redirect(url(toPath)));
}

std::vector<HttpServer::Request> HttpServer::requests(std::string_view path) const
{
    std::lock_guard lock(mutex);
    std::vector<Request> matching;
    for (const Request& request : received) {
        if (request.target == path || pathOf(request.target) == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

int HttpServer::requestCount(std::string_view path) const
{
    return static_cast<int>(requests(path).size());
}

void HttpServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        connections.fetch_add(1);
        std::lock_guard lock(mutex);
        openFds.insert(fd);
        workers.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int fd)
{
    std::string buffer;
    for (;;) {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!receiveMore(fd, stopPipe[0], buffer)) {
                closeConnection(fd);
                return;
            }
        }
        Request request;
        std::string version;
        if (!parseHead(std::string_view(buffer).substr(0, headEnd), request, version)) {
            sendAll(fd, badRequest);
            break;
        }
        buffer.erase(0, headEnd + 4);

        // A request body is read and ignored so that the next request on the connection starts
        // in the right place.
        size_t bodyLength = 0;
        if (const auto length = request.header("Content-Length")) {
            const char* end = length->data() + length->size();
            if (std::from_chars(length->data(), end, bodyLength).ptr != end) {
                sendAll(fd, badRequest);
                break;
            }
        }
        while (buffer.size() < bodyLength) {
            if (!receiveMore(fd, stopPipe[0], buffer)) {
                closeConnection(fd);
                return;
            }
        }
        buffer.erase(0, bodyLength);

        const auto connection = request.header("Connection");
        const bool keepAlive = version == "HTTP/1.1"
                                   ? !(connection && equalsIgnoringCase(*connection, "close"))
                                   : (connection && equalsIgnoringCase(*connection, "keep-alive"));
        std::optional<Reply> reply = findReply(request.target);
        {
            std::lock_guard lock(mutex);
            received.push_back(request);
        }
        if (!reply) {
            reply = Reply::withStatus(404, "Not Found");
            reply->body = "not found";
        }
        if (!sendReply(fd, request, *reply, keepAlive) || !keepAlive) {
            break;
        }
    }
    // Closing with the write side shut first lets the client read everything sent before.
    ::shutdown(fd, SHUT_WR);
    closeConnection(fd);
}

bool HttpServer::sendReply(int fd, const Request& request, const Reply& reply, bool keepAlive)
{
    if (reply.delay.count() > 0 && !pause(reply.delay)) {
        return false;
    }
    const bool close = !keepAlive || reply.cutMidBody;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (!findHeader(reply.headers, "Content-Length")) {
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    if (close) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";

    const std::string_view body = request.method == "HEAD" ? std::string_view() : reply.body;
    const std::string_view firstHalf = body.substr(0, body.size() / 2);
    if (reply.cutMidBody) {
        sendAll(fd, head + std::string(firstHalf));
        return false;
    }
    if (reply.stallAfterHalf.count() > 0) {
        if (!sendAll(fd, head + std::string(firstHalf)) || !pause(reply.stallAfterHalf)) {
            return false;
        }
        return sendAll(fd, body.substr(firstHalf.size())) && !close;
    }
    return sendAll(fd, head + std::string(body)) && !close;
}

bool HttpServer::pause(std::chrono::milliseconds duration) const
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd stop = {stopPipe[0], POLLIN, 0};
        const int ready = ::poll(&stop, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

std::optional<HttpServer::Reply> HttpServer::findReply(std::string_view target) const
{
    std::lock_guard lock(mutex);
    auto found = routes.find(target);
    if (found == routes.end()) {
        found = routes.find(pathOf(target));
    }
    if (found == routes.end()) {
        return std::nullopt;
    }
    return found->second;
}

void HttpServer::closeConnection(int fd)
{
    // Closed under the lock so that the destructor never shuts down a number already reused.
    std::lock_guard lock(mutex);
    openFds.erase(fd);
    ::close(fd);
}

} // namespace vorn::test
