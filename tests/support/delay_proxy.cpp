// A TCP proxy on 127.0.0.1 that makes a loopback server look far away: every byte is passed on
// half a round trip after it arrived, in each direction, in the order it arrived. There is no
// limit on bandwidth beyond a bound on the bytes held per direction. The benchmarks start it in
// front of their web server and stop it with SIGTERM.
//
// Usage: delay_proxy --target PORT [--round-trip-ms MS] [--listen PORT] [--cut-at BYTES]
//   --target         the port on 127.0.0.1 that each accepted connection is forwarded to
//   --round-trip-ms  the added round trip (default 0: bytes are passed on at once)
//   --listen         the port to listen on (default 0: any free port)
//   --cut-at         once this many bytes have gone from the target to the clients in all, every
//                    open connection is closed at that byte; afterwards the proxy forwards as usual
// Prints the port it listens on, then a line per connection closed by --cut-at, on stdout.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t readSize = std::size_t{256} * 1024;
// A direction whose queue holds this much is not read from until it drains: memory stays bounded
// while a fast sender outruns the delay.
constexpr std::size_t maxQueued = std::size_t{32} * 1024 * 1024;

struct Options {
    int target = 0;
    int listen = 0;
    std::chrono::microseconds halfTrip{0};
    std::optional<std::uint64_t> cutAt;
};

// Bytes read at one moment, or the end of the sender's side (`end`).
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    bool end = false;
};

// One direction of a connection: what was read from `from` and waits to be written to `to`.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    std::size_t written = 0; // of the front chunk
    bool readEnded = false;
    bool writeEnded = false;
    bool downstream = false; // target to client

    bool wantsRead() const { return !readEnded && queued < maxQueued; }
    bool dueAt(Clock::time_point now) const { return !queue.empty() && queue.front().due <= now; }
};

struct Connection {
    int client = -1;
    int server = -1;
    bool connected = false; // the connection to the target is established
    bool failed = false;
    Direction up;
    Direction down;

    bool done() const { return failed || (up.writeEnded && down.writeEnded); }
};

std::uint64_t forwardedDown = 0;
bool cutDone = false;

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void setNoDelay(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        char* end = nullptr;
        const unsigned long long value = std::strtoull(argv[i + 1], &end, 10);
        if (*end != '\0') {
            return false;
        }
        if (name == "--target") {
            options.target = static_cast<int>(value);
        } else if (name == "--listen") {
            options.listen = static_cast<int>(value);
        } else if (name == "--round-trip-ms") {
            options.halfTrip = std::chrono::microseconds(value * 1000 / 2);
        } else if (name == "--cut-at") {
            options.cutAt = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options.target > 0 && options.target < 65536 && options.listen >= 0 &&
           options.listen < 65536;
}

// Reads what `d.from` has and queues it to be written half a round trip from now.
void readInto(Connection& c, Direction& d, const Options& options, Clock::time_point now)
{
    static std::string buffer(readSize, '\0');
    while (d.wantsRead()) {
        const ssize_t n = recv(d.from, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            d.queue.push_back(
                {now + options.halfTrip, buffer.substr(0, static_cast<std::size_t>(n))});
            d.queued += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            d.readEnded = true;
            d.queue.push_back({now + options.halfTrip, {}, true});
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.failed = true;
        }
        return;
    }
}

// Writes the chunks that are due to `d.to`, in order, as far as the socket takes them. Returns
// true when the cut was reached.
bool writeDue(Connection& c, Direction& d, const Options& options, Clock::time_point now)
{
    while (d.dueAt(now)) {
        Chunk& chunk = d.queue.front();
        if (chunk.end) {
            shutdown(d.to, SHUT_WR);
            d.writeEnded = true;
            d.queue.pop_front();
            return false;
        }
        std::size_t length = chunk.bytes.size() - d.written;
        bool cut = false;
        if (d.downstream && options.cutAt && !cutDone && forwardedDown + length >= *options.cutAt) {
            length = static_cast<std::size_t>(*options.cutAt - forwardedDown);
            cut = true;
        }
        const ssize_t n =
            length == 0 ? 0 : send(d.to, chunk.bytes.data() + d.written, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c.failed = true;
            }
            return false;
        }
        d.written += static_cast<std::size_t>(n);
        d.queued -= static_cast<std::size_t>(n);
        if (d.downstream) {
            forwardedDown += static_cast<std::uint64_t>(n);
        }
        if (cut && static_cast<std::size_t>(n) == length) {
            return true;
        }
        if (d.written < chunk.bytes.size()) {
            return false; // the socket is full
        }
        d.written = 0;
        d.queue.pop_front();
    }
    return false;
}

void closeConnection(Connection& c)
{
    close(c.client);
    close(c.server);
}

std::optional<Connection> accepted(int listener, const Options& options)
{
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) {
        return std::nullopt;
    }
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    if (server < 0) {
        close(client);
        return std::nullopt;
    }
    setNonBlocking(client);
    setNonBlocking(server);
    setNoDelay(client);
    setNoDelay(server);
    const sockaddr_in target = loopback(options.target);
    Connection c;
    c.client = client;
    c.server = server;
    if (connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        c.connected = true;
    } else if (errno != EINPROGRESS) {
        closeConnection(c);
        return std::nullopt;
    }
    c.up.from = client;
    c.up.to = server;
    c.down.from = server;
    c.down.to = client;
    c.down.downstream = true;
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --target PORT [--round-trip-ms MS] [--listen PORT] "
                     "[--cut-at BYTES]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(options.listen);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("delay_proxy: listen");
        return 1;
    }
    setNonBlocking(listener);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    std::list<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
        const Clock::time_point now = Clock::now();
        fds.clear();
        fds.push_back({listener, POLLIN, 0});
        std::optional<Clock::time_point> wake;
        auto wakeFor = [&](const Direction& d) {
            if (!d.queue.empty() && d.queue.front().due > now) {
                wake = wake ? std::min(*wake, d.queue.front().due) : d.queue.front().due;
            }
        };
        for (const Connection& c : connections) {
            short client = 0;
            short server = 0;
            if (c.up.wantsRead()) {
                client |= POLLIN;
            }
            if (c.down.dueAt(now)) {
                client |= POLLOUT;
            }
            if (c.connected && c.down.wantsRead()) {
                server |= POLLIN;
            }
            if (!c.connected || c.up.dueAt(now)) {
                server |= POLLOUT;
            }
            fds.push_back({c.client, client, 0});
            fds.push_back({c.server, server, 0});
            wakeFor(c.up);
            wakeFor(c.down);
        }
        int timeout = -1;
        if (wake) {
            timeout =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count());
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            std::perror("delay_proxy: poll");
            return 1;
        }
        const Clock::time_point later = Clock::now();
        std::size_t at = 1;
        bool cutNow = false;
        for (Connection& c : connections) {
            const short clientEvents = fds[at].revents;
            const short serverEvents = fds[at + 1].revents;
            at += 2;
            if (!c.connected && serverEvents != 0) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(c.server, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0) {
                    c.failed = true;
                    continue;
                }
                c.connected = true;
            }
            if (clientEvents & (POLLIN | POLLHUP | POLLERR)) {
                readInto(c, c.up, options, later);
            }
            if (c.connected && (serverEvents & (POLLIN | POLLHUP | POLLERR))) {
                readInto(c, c.down, options, later);
            }
            if (c.connected) {
                cutNow = writeDue(c, c.up, options, later) || cutNow;
            }
            cutNow = writeDue(c, c.down, options, later) || cutNow;
        }
        if (cutNow) {
            cutDone = true;
            std::printf("cut after %llu bytes, %zu connections closed\n",
                        static_cast<unsigned long long>(forwardedDown), connections.size());
            std::fflush(stdout);
            for (Connection& c : connections) {
                c.failed = true;
            }
        }
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done()) {
                closeConnection(*it);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        if (fds[0].revents & POLLIN) {
            while (std::optional<Connection> c = accepted(listener, options)) {
                connections.push_back(std::move(*c));
            }
        }
    }
}
