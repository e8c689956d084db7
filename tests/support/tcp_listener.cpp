#include "tests/support/tcp_listener.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {
namespace {

// A socket bound to an ephemeral port on 127.0.0.1; listening unless `backlog` is negative.
int bindLoopback(int& port, int backlog)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (backlog >= 0 && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

TcpListener::TcpListener(Mode mode)
    : mode(mode)
{
    listenFd = bindLoopback(listenPort, 16);
    if (pipe(wakeFds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    thread = std::thread([this] { run(); });
}

TcpListener::~TcpListener()
{
    const char stop = 0;
    (void)!write(wakeFds[1], &stop, 1);
    thread.join();
    close(listenFd);
    close(wakeFds[0]);
    close(wakeFds[1]);
}

void TcpListener::run()
{
    while (true) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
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
                pollfd c[2] = {{client, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
                if (poll(c, 2, -1) < 0 || (c[1].revents & POLLIN) != 0) {
                    close(client);
                    return;
                }
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
        }
        close(client);
        const std::lock_guard lock(mutex);
        received.push_back(std::move(bytes));
        changed.notify_all();
    }
}

std::vector<std::string> TcpListener::waitForClosedConnections(std::size_t count)
{
    std::unique_lock lock(mutex);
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
    fd = bindLoopback(boundPort, -1);
}

RefusingPort::~RefusingPort()
{
    close(fd);
}

std::string RefusingPort::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(boundPort) + std::string(path);
}

SilentPort::SilentPort()
{
    listenFd = bindLoopback(listenPort, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(listenPort));
    for (int i = 0; i < 3; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

SilentPort::~SilentPort()
{
    for (int fd : queued) {
        close(fd);
    }
    close(listenFd);
}

} // namespace vorn::test
