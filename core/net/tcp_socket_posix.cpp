/*
 * Implements the socket calls with POSIX functions. A connection attempt starts on a non-blocking
 * socket, waits in poll until the deadline, and gives back either a blocking socket or an error
 * with the descriptor already closed.
 */
#include "core/net/tcp_socket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::net::socket {

void startNetworking() {}

Attempt connectBefore(const addrinfo& address, Clock::time_point deadline)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        return {.error = std::strerror(errno)};
    }
    int result = connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    if (result == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        while (true) {
            // Worked out anew each round, so a poll interrupted by a signal does not extend the
            // deadline. Less than a whole millisecond left counts as none.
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
            // Poll returning shows only that the attempt ended. SO_ERROR tells how: 0 when
            // connected, otherwise an errno value such as ECONNREFUSED.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
            break;
        }
    }
    if (result != 0) {
        close(fd);
        return {.timedOut = result == ETIMEDOUT, .error = std::strerror(result)};
    }
    // Clears just the non-blocking flag and keeps the others, so that a later send waits for
    // buffer space.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {.handle = fd};
}

Status sendOnce(Handle handle, std::string_view bytes)
{
    const ssize_t written =
        send(static_cast<int>(handle), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
        return Error{std::string("write: ") + std::strerror(errno)};
    }
    // The rest is not sent after a partial write: 3 of 5 bytes written is an error.
    if (static_cast<std::size_t>(written) != bytes.size()) {
        return Error{"write: short write"};
    }
    return {};
}

void closeSocket(Handle handle)
{
    close(static_cast<int>(handle));
}

std::string lookupErrorText(int code)
{
    return gai_strerror(code);
}

std::string unreachableText()
{
    return std::strerror(EHOSTUNREACH);
}

} // namespace vorn::net::socket
