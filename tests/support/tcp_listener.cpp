/*
 * Gives network tests three loopback endpoints: one that accepts and records, one that refuses and
 * one that leaves connection attempts waiting. TcpListener serves one client at a time on its own
 * thread, which sleeps in a poll until a client or the stop signal arrives. The mutex guards the
 * accepted count and the received bytes, which that thread shares with the test, and the condition
 * variable announces each finished connection.
 */
#include "tests/support/tcp_listener.h"

#include "tests/support/socket_shim.h"

#include <chrono>
#include <stdexcept>

namespace vorn::test {
namespace {

// A socket bound to an ephemeral port on 127.0.0.1; listening unless `backlog` is negative.
int openLoopback(int& port, int backlog)
{
    const int fd = openTcpSocket();
    // A port of 0 stands for a failed bind, so the port is stored and checked in one step.
    if (fd < 0 || (port = bindLoopback(fd, backlog)) == 0) {
        throw std::runtime_error("cannot bind on 127.0.0.1");
    }
    return fd;
}

} // namespace

TcpListener::TcpListener(Mode mode)
    : mode(mode)
{
    listenFd = openLoopback(listenPort, 16);
    if (!openStopSignal(wakeFds)) {
        throw std::runtime_error("pipe failed");
    }
    // Started last, because run() uses the listening socket and the wake descriptors at once.
    thread = std::thread([this] { run(); });
}

TcpListener::~TcpListener()
{
    // The poll in run() has no timeout, so only this signal wakes an idle thread. The descriptors
    // stay open until the join, since the thread polls them up to then.
    raiseStopSignal(wakeFds);
    thread.join();
    closeSocket(listenFd);
    closeStopSignal(wakeFds);
}

void TcpListener::run()
{
    while (true) {
        PollEntry fds[2] = {{listenFd, pollIn, 0}, {wakeFds[0], pollIn, 0}};
        if (pollSockets(fds, 2, -1) < 0 || (fds[1].revents & pollIn) != 0) {
            return;
        }
        const int client = acceptConnection(listenFd);
        if (client < 0) {
            continue;
        }
        {
            const std::lock_guard lock(mutex);
            ++accepted;
        }
        std::string bytes;
        if (mode == Mode::ReadUntilClosed) {
            char buffer[4096];
            while (true) {
                PollEntry c[2] = {{client, pollIn, 0}, {wakeFds[0], pollIn, 0}};
                // Polling the stop signal here too keeps a client that never closes from blocking
                // the destructor; its partial bytes are dropped.
                if (pollSockets(c, 2, -1) < 0 || (c[1].revents & pollIn) != 0) {
                    closeSocket(client);
                    return;
                }
                const long n = receiveSome(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
        }
        closeSocket(client);
        const std::lock_guard lock(mutex);
        received.push_back(std::move(bytes));
        changed.notify_all();
    }
}

std::vector<std::string> TcpListener::waitForClosedConnections(std::size_t count)
{
    std::unique_lock lock(mutex);
    // On timeout the result holds fewer than `count` entries, so callers must check its size.
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return received.size() >= count; });
    return received;
}

std::size_t TcpListener::acceptedCount()
{
    const std::lock_guard lock(mutex);
    return accepted;
}

RefusingPort::RefusingPort()
{
    fd = openLoopback(boundPort, -1);
}

RefusingPort::~RefusingPort()
{
    closeSocket(fd);
}

std::string RefusingPort::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(boundPort) + std::string(path);
}

SilentPort::SilentPort()
{
    listenFd = openLoopback(listenPort, 0);
    for (int i = 0; i < 3; ++i) {
        const int fd = openTcpSocket(true);
        connectLoopback(fd, listenPort);
        // Kept open so that they go on filling the queue until destruction.
        queued.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

SilentPort::~SilentPort()
{
    for (int fd : queued) {
        closeSocket(fd);
    }
    closeSocket(listenFd);
}

} // namespace vorn::test
