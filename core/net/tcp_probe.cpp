/*
 * Opens a TCP connection within one time limit and hands it back as an object that owns the
 * socket. connectTcp checks the port, resolves the name on a background task, then tries the
 * resolved addresses in turn until one connects. Lookup and connection attempts share a single
 * deadline, so time spent on one is gone for the next.
 */
#include "core/net/tcp_probe.h"

#include "core/common/background_task.h"
#include "core/net/tcp_socket.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

namespace vorn::net {
namespace {

using socket::Clock;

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
    // Shared between caller and task, because the caller may leave at the deadline while
    // getaddrinfo still runs. The last owner frees the state, and with it an address list that
    // arrives too late.
    auto lookup = std::make_shared<Lookup>();
    runInBackground([lookup, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        // Taken only after getaddrinfo has returned; holding it during the lookup would keep the
        // waiting caller from leaving at its deadline.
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
        return Error{"lookup " + host + ": " + socket::lookupErrorText(lookup->code)};
    }
    return std::move(lookup->list);
}

} // namespace

TcpConnection::~TcpConnection()
{
    // A moved-from connection holds noHandle, so a socket is closed once, by its last owner.
    if (handle != socket::noHandle) {
        socket::closeSocket(handle);
    }
}

Status TcpConnection::writeOnce(std::string_view bytes)
{
    return socket::sendOnce(handle, bytes);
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
    // "[::1]" becomes "::1" for the lookup, while error texts keep the host as given. "[]" is too
    // short and stays as it is.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    socket::startNetworking();
    auto addresses = resolve(name, std::to_string(port), deadline);
    if (!addresses) {
        return Error{"dial tcp " + address + ": " + addresses.error().text};
    }
    std::string lastError = socket::unreachableText();
    for (const addrinfo* a = addresses->get(); a != nullptr; a = a->ai_next) {
        socket::Attempt attempt = socket::connectBefore(*a, deadline);
        if (attempt.handle != socket::noHandle) {
            return TcpConnection(attempt.handle);
        }
        // Later addresses have the same deadline, so a timeout ends the search. After another
        // failure the next address is tried, and the last reason is the one reported.
        if (attempt.timedOut) {
            return Error{"dial tcp " + address + ": i/o timeout"};
        }
        lastError = std::move(attempt.error);
    }
    return Error{"dial tcp " + address + ": connect: " + lastError};
}

} // namespace vorn::net
