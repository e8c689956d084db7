#include "tests/support/connect_proxy.h"

#include "core/common/text.h"
#include "tests/support/socket_shim.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vorn::test {
namespace {

constexpr std::string_view badRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view tunnelOpen = "HTTP/1.1 200 Connection established\r\n\r\n";
// A request head longer than this is refused.
constexpr std::size_t maxHead = std::size_t{64} * 1024;

enum class SocketWait { Ready, Stopped, Failed };

// Waits for `events` on `fd` or for the stop signal, which wins when both have come. Ready also
// covers an error or hang-up on `fd`; the send or receive that follows has to deal with it.
SocketWait waitFor(int fd, short events, int stopFd)
{
    for (;;) {
        PollEntry fds[2] = {{fd, events, 0}, {stopFd, pollIn, 0}};
        if (pollSockets(fds, 2, -1) < 0) {
            if (interrupted()) {
                continue;
            }
            return SocketWait::Failed;
        }
        return fds[1].revents != 0 ? SocketWait::Stopped : SocketWait::Ready;
    }
}

// Sends in as many pieces as the socket takes, waiting before each so that a stop is noticed.
// After false, part of the data may already have gone out.
bool sendAll(int fd, int stopFd, std::string_view data)
{
    while (!data.empty()) {
        if (waitFor(fd, pollOut, stopFd) != SocketWait::Ready) {
            return false;
        }
        const long sent = sendSome(fd, data.data(), data.size());
        if (sent < 0) {
            if (interrupted() || wouldBlock()) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The port of "host:port" or "[v6]:port"; nullopt without one.
std::optional<int> portOf(std::string_view authority)
{
    // In "[::1]" the last colon is inside the brackets, so there is no port; "[::1]:443" gives
    // 443.
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) {
        return std::nullopt;
    }
    int port = 0;
    const std::string_view digits = authority.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The digits must be used up and lie in 1 to 65535: "80x", "0" and an empty port are refused.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        port <= 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

struct ParsedHead {
    ConnectProxy::Asked asked;
    int port = 0;
    std::string forwarded; // the head passed on to the server; empty for CONNECT
};

// Reads "METHOD TARGET VERSION" and the header lines; nullopt when they are not a proxy's
// request.
std::optional<ParsedHead> parseHead(std::string_view head)
{
    const std::size_t lineEnd = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t space = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    if (space == std::string_view::npos || lastSpace == space) {
        return std::nullopt;
    }
    ParsedHead parsed;
    parsed.asked.method = std::string(line.substr(0, space));
    const std::string_view target = line.substr(space + 1, lastSpace - space - 1);
    const std::string_view version = line.substr(lastSpace + 1);
    if (parsed.asked.method == "CONNECT") {
        const std::optional<int> port = portOf(target);
        if (!port) {
            return std::nullopt;
        }
        parsed.asked.authority = std::string(target);
        parsed.port = *port;
        return parsed;
    }
    constexpr std::string_view http = "http://";
    if (!equalsIgnoringAsciiCase(target.substr(0, http.size()), http)) {
        return std::nullopt;
    }
    const std::string_view rest = target.substr(http.size());
    const std::size_t pathStart = std::min(rest.find_first_of("/?"), rest.size());
    std::string authority(rest.substr(0, pathStart));
    if (!portOf(authority)) {
        authority += ":80";
    }
    parsed.asked.authority = authority;
    parsed.port = *portOf(authority);
    parsed.asked.target = std::string(rest.substr(pathStart));
    if (parsed.asked.target.empty() || parsed.asked.target.front() != '/') {
        parsed.asked.target.insert(0, "/");
    }
    parsed.forwarded =
        parsed.asked.method + " " + parsed.asked.target + " " + std::string(version) + "\r\n";
    // With no header lines lineEnd is head.size(), so `at` starts past the end and the loop is
    // skipped.
    std::size_t at = lineEnd + 2;
    while (at < head.size()) {
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        const std::string_view field = head.substr(at, end - at);
        const std::string_view name = field.substr(0, field.find(':'));
        // These fields concern the client's own connection to the proxy, and could contradict the
        // "Connection: close" added below.
        if (!equalsIgnoringAsciiCase(name, "Connection") &&
            !equalsIgnoringAsciiCase(name, "Proxy-Connection") &&
            !equalsIgnoringAsciiCase(name, "Keep-Alive")) {
            parsed.forwarded += std::string(field) + "\r\n";
        }
        at = end + 2;
    }
    // Only one head per connection is parsed, so the server is told to close: a later request
    // would reach it unrewritten.
    parsed.forwarded += "Connection: close\r\n\r\n";
    return parsed;
}

} // namespace

ConnectProxy::ConnectProxy()
{
    listenFd = openTcpSocket();
    if (listenFd < 0 || (listenPort = bindLoopback(listenFd, 64)) == 0) {
        throw std::runtime_error("cannot bind on 127.0.0.1");
    }
    if (!openStopSignal(stopSignal)) {
        throw std::runtime_error("cannot make the stop signal");
    }
    // Started last, because the thread uses the listening socket and the stop signal at once.
    acceptor = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy()
{
    raiseStopSignal(stopSignal);
    acceptor.join();
    {
        // Unblocks a worker waiting in a call that does not see the stop signal.
        const std::lock_guard lock(mutex);
        // Shut down but not closed: each descriptor still belongs to its worker, which closes it.
        for (const int fd : openFds) {
            shutdownSocket(fd, shutBoth);
        }
    }
    // No worker is added once the acceptor has stopped.
    for (std::thread& worker : workers) {
        // The lock is released by now, since a worker needs it in closeConnection and joining
        // under it would deadlock.
        worker.join();
    }
    // Closed only after the joins, as the threads poll these descriptors until they end.
    closeSocket(listenFd);
    closeStopSignal(stopSignal);
}

std::string ConnectProxy::address() const
{
    return "127.0.0.1:" + std::to_string(listenPort);
}

std::vector<ConnectProxy::Asked> ConnectProxy::asked() const
{
    const std::lock_guard lock(mutex);
    return requests;
}

std::vector<std::string> ConnectProxy::authorities() const
{
    std::vector<std::string> names;
    for (const Asked& request : asked()) {
        names.push_back(request.authority);
    }
    return names;
}

void ConnectProxy::acceptLoop()
{
    acceptUntilStopped(listenFd, stopSignal[0], [this](int fd) {
        const std::lock_guard lock(mutex);
        // Done under the lock together with starting the worker, so the descriptor is registered
        // before closeConnection can take it out.
        openFds.insert(fd);
        workers.emplace_back([this, fd] { serve(fd); });
    });
}

void ConnectProxy::serve(int client)
{
    blockPipeSignal();
    std::string buffer;
    std::size_t headEnd = 0;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        if (buffer.size() > maxHead ||
            waitFor(client, pollIn, stopSignal[0]) != SocketWait::Ready) {
            closeConnection(client);
            return;
        }
        const long got = receiveSome(client, chunk, sizeof chunk);
        if (got <= 0) {
            closeConnection(client);
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
    const std::optional<ParsedHead> head = parseHead(std::string_view(buffer).substr(0, headEnd));
    if (!head) {
        sendAll(client, stopSignal[0], badRequest);
        closeConnection(client);
        return;
    }
    buffer.erase(0, headEnd + 4);
    {
        const std::lock_guard lock(mutex);
        // Noted before connecting, so a request is listed even when no connection to a server can
        // be made.
        requests.push_back(head->asked);
    }
    const int server = connectTo(head->port);
    if (server < 0) {
        closeConnection(client);
        return;
    }
    // An empty `forwarded` marks a CONNECT: the client is told that the tunnel is open and the
    // server gets no head.
    const bool started = head->forwarded.empty() ? sendAll(client, stopSignal[0], tunnelOpen)
                                                 : sendAll(server, stopSignal[0], head->forwarded);
    // Bytes the client sent after the head (the start of a TLS handshake, a body) go on too.
    if (started && sendAll(server, stopSignal[0], buffer)) {
        relay(client, server);
    }
    closeConnection(server);
    closeConnection(client);
}

void ConnectProxy::relay(int client, int server)
{
    struct Side {
        int from;
        int to;
        bool ended;
    };
    Side sides[2] = {{client, server, false}, {server, client, false}};
    while (!sides[0].ended || !sides[1].ended) {
        PollEntry fds[3];
        // An ended side is left out of the poll, since its end of stream would keep waking it;
        // `polled` maps the remaining slots back to their sides.
        Side* polled[2] = {};
        std::size_t count = 0;
        for (Side& side : sides) {
            if (!side.ended) {
                polled[count] = &side;
                fds[count++] = {side.from, pollIn, 0};
            }
        }
        fds[count] = {stopSignal[0], pollIn, 0};
        if (pollSockets(fds, count + 1, -1) < 0) {
            if (interrupted()) {
                continue;
            }
            return;
        }
        if (fds[count].revents != 0) {
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Side& side = *polled[i];
            char chunk[16 * 1024];
            const long got = receiveSome(side.from, chunk, sizeof chunk);
            if (got <= 0) {
                // The end of one direction is passed on; the other goes on until it ends too.
                side.ended = true;
                // Only the sending half is closed, so a client that has finished its request can
                // still get the reply.
                shutdownSocket(side.to, shutWrite);
            } else if (!sendAll(side.to, stopSignal[0],
                                std::string_view(chunk, static_cast<std::size_t>(got)))) {
                return;
            }
        }
    }
}

int ConnectProxy::connectTo(int port)
{
    const int fd = openTcpSocket();
    if (fd < 0) {
        return -1;
    }
    {
        // Registered before connecting, so that the destructor can shut it down even while the
        // connect is waiting.
        const std::lock_guard lock(mutex);
        openFds.insert(fd);
    }
    connectLoopback(fd, port);
    return fd;
}

void ConnectProxy::closeConnection(int fd)
{
    // Closed under the lock so that the destructor never shuts down a number already reused.
    const std::lock_guard lock(mutex);
    openFds.erase(fd);
    closeSocket(fd);
}

} // namespace vorn::test
