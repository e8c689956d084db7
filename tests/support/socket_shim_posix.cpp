/*
 * Maps the shared socket calls almost directly onto POSIX ones. Failures are left in errno, which
 * the functions that explain an error read afterwards, so they must be called before anything else
 * changes it. The stop signal is a pipe whose read end becomes readable when a byte is written.
 */
#include "tests/support/socket_shim.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

static_assert(pollIn == POLLIN && shutWrite == SHUT_WR && shutBoth == SHUT_RDWR);
// pollSockets casts an array of PollEntry to pollfd, so the size and the field positions must
// agree.
static_assert(sizeof(PollEntry) == sizeof(pollfd) &&
              offsetof(PollEntry, revents) == offsetof(pollfd, revents));

int openTcpSocket(bool nonBlocking)
{
    // Setting the flags at creation leaves no moment in which another thread could start a child
    // that inherits the socket.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

int bindLoopback(int fd, int backlog)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system choose, and getsockname reads the choice. With a negative backlog the
    // port is taken but nobody listens on it. On failure the socket stays open for the caller to
    // close.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (backlog >= 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// The result is dropped: a non-blocking connect normally reports that it is still in progress.
void connectLoopback(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

int acceptConnection(int listenFd)
{
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs)
{
    return ::poll(reinterpret_cast<pollfd*>(entries), count, timeoutMs);
}

long sendSome(int fd, const char* data, std::size_t size)
{
    // MSG_DONTWAIT applies to this call alone, so the socket's own mode stays as it was. The
    // result may be less than size.
    return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long receiveSome(int fd, char* data, std::size_t size)
{
    return ::recv(fd, data, size, 0);
}

void shutdownSocket(int fd, int how)
{
    ::shutdown(fd, how);
}

void closeSocket(int fd)
{
    ::close(fd);
}

bool interrupted()
{
    return errno == EINTR;
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

std::string lastSocketError()
{
    return std::strerror(errno);
}

bool openStopSignal(int ends[2])
{
    return ::pipe2(ends, O_CLOEXEC) == 0;
}

void raiseStopSignal(const int ends[2])
{
    const char stop = 1;
    // Nothing here reads the byte back, so the read end stays readable for each thread that polls
    // it.
    [[maybe_unused]] const ssize_t written = ::write(ends[1], &stop, 1);
}

void closeStopSignal(int ends[2])
{
    ::close(ends[0]);
    ::close(ends[1]);
}

void blockPipeSignal()
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The mask belongs to the calling thread; threads it creates later inherit it.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

} // namespace vorn::test
