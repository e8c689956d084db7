#include "core/net/tcp_probe.h"

#include "core/common/background_task.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::net {
namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// getaddrinfo has no time limit of its own, so it runs as a background task that the caller stops
// waiting for at the deadline; the task cleans up after itself when it finishes.
Result<AddrInfoList> resolve(const std::string& host, const std::string& port,
                             Clock::time_point deadline)
{
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int code = 0;
        AddrInfoList list;
    };
    auto lookup = std::make_shared<Lookup>();
    runInBackground([lookup, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        const std::lock_guard lock(lookup->mutex);
        lookup->code = code;
        lookup->list.reset(found);
        lookup->finished = true;
        lookup->done.notify_all();
    });

    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        return Error{"lookup " + host + ": i/o timeout"};
    }
    if (lookup->code != 0) {
        return Error{"lookup " + host + ": " + gai_strerror(lookup->code)};
    }
    return std::move(lookup->list);
}

// Returns 0 or an errno value.
int connectBefore(const addrinfo& address, Clock::time_point deadline, int& fdOut)
{
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
        return errno;
    }
    int result = connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    if (result == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result = ETIMEDOUT;
                break;
            }
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                result = ready == 0 ? ETIMEDOUT : errno;
                break;
            }
            socklen_t length = sizeof result;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
            break;
        }
    }
    if (result != 0) {
        close(fd);
        return result;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fdOut = fd;
    return 0;
}

} // namespace

TcpConnection::~TcpConnection()
{
    if (fd >= 0) {
        close(fd);
    }
}

Status TcpConnection::writeOnce(std::string_view bytes)
{
    const ssize_t written = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
        return Error{std::string("write: ") + std::strerror(errno)};
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        return Error{"write: short write"};
    }
    return {};
}

Result<TcpConnection> connectTcp(const std::string& host, std::int64_t port,
                                 std::chrono::milliseconds limit)
{
    const std::string address = host + ":" + std::to_string(port);
    if (port <= 0 || port > 65535) {
        return Error{"dial tcp " + address + ": invalid port"};
    }
    const auto deadline = Clock::now() + limit;
    // A bracketed IPv6 literal is accepted as well as a bare one.
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    auto addresses = resolve(name, std::to_string(port), deadline);
    if (!addresses) {
        return Error{"dial tcp " + address + ": " + addresses.error().text};
    }
    int lastError = EHOSTUNREACH;
    for (const addrinfo* a = addresses->get(); a != nullptr; a = a->ai_next) {
        int fd = -1;
        lastError = connectBefore(*a, deadline, fd);
        if (lastError == 0) {
            return TcpConnection(fd);
        }
        if (lastError == ETIMEDOUT) {
            return Error{"dial tcp " + address + ": i/o timeout"};
        }
    }
    return Error{"dial tcp " + address + ": connect: " + std::strerror(lastError)};
}

} // namespace vorn::net
