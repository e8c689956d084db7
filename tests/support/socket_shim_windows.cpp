/*
 * Provides the shared socket calls on Winsock, converting between int descriptors and SOCKET
 * handles at each call. Opening a socket also starts Winsock, so that has to come before the other
 * calls. Errors are kept in Winsock's last-error value, not in errno, and must be read before
 * another call replaces it. The stop signal is built from the file's own functions as a connected
 * loopback pair.
 */
#include "tests/support/socket_shim.h"

#include <mutex>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace vorn::test {
namespace {

static_assert(pollIn == POLLIN && shutWrite == SD_SEND && shutBoth == SD_BOTH);

void startWinsock()
{
    // Winsock must be started before its first socket is made; call_once does it a single time
    // even when several threads open sockets together.
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET native(int fd)
{
    // The step through unsigned int prevents sign extension. A handle 0x80000004 is negative as an
    // int, and a direct cast to a 64-bit SOCKET would fill the upper half with ones.
    return static_cast<SOCKET>(static_cast<unsigned int>(fd));
}

int fromNative(SOCKET s)
{
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

} // namespace

int openTcpSocket(bool nonBlocking)
{
    startWinsock();
    // The no-inherit flag takes effect at creation, so no child can pick up the handle in between.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET && nonBlocking) {
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
    }
    return fromNative(s);
}

int bindLoopback(int fd, int backlog)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // As the address holds port 0, the system chooses one at bind and getsockname reports it. A
    // negative backlog skips listen.
    if (::bind(native(fd), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (backlog >= 0 && ::listen(native(fd), backlog) != 0) ||
        ::getsockname(native(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

void connectLoopback(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    (void)::connect(native(fd), reinterpret_cast<sockaddr*>(&address), sizeof address);
}

int acceptConnection(int listenFd)
{
    const SOCKET s = ::accept(native(listenFd), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        // accept takes no flags, so inheritance is switched off afterwards.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    return fromNative(s);
}

int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs)
{
    // WSAPOLLFD holds a SOCKET, which is wider than int on 64-bit Windows, so the entries are
    // copied in and the results copied back instead of being cast.
    std::vector<WSAPOLLFD> native(count);
    for (std::size_t i = 0; i < count; ++i) {
        native[i].fd = static_cast<SOCKET>(static_cast<unsigned int>(entries[i].fd));
        native[i].events = entries[i].events;
        native[i].revents = 0;
    }
    const int ready = WSAPoll(native.data(), static_cast<ULONG>(count), timeoutMs);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].revents = native[i].revents;
    }
    return ready;
}

long sendSome(int fd, const char* data, std::size_t size)
{
    // Non-blocking for this call only: Winsock has no per-call flag for it.
    u_long mode = 1;
    ::ioctlsocket(native(fd), FIONBIO, &mode);
    const int sent = ::send(native(fd), data, static_cast<int>(size), 0);
    // The error is saved before the mode is changed back, because ioctlsocket can replace it;
    // wouldBlock() then still sees the one from send.
    const int error = WSAGetLastError();
    mode = 0;
    ::ioctlsocket(native(fd), FIONBIO, &mode);
    WSASetLastError(error);
    return sent;
}

long receiveSome(int fd, char* data, std::size_t size)
{
    return ::recv(native(fd), data, static_cast<int>(size), 0);
}

void shutdownSocket(int fd, int how)
{
    ::shutdown(native(fd), how);
}

void closeSocket(int fd)
{
    ::closesocket(native(fd));
}

bool interrupted()
{
    return WSAGetLastError() == WSAEINTR;
}

bool wouldBlock()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

std::string lastSocketError()
{
    return "Winsock error " + std::to_string(WSAGetLastError());
}

bool openStopSignal(int ends[2])
{
    const int listener = openTcpSocket();
    const int port = listener < 0 ? 0 : bindLoopback(listener, 1);
    // Both ends start as -1 so that the failure path closes only what was really opened.
    ends[0] = ends[1] = -1;
    if (port != 0) {
        // One thread can connect before it accepts, because the system completes the connection in
        // the listener's backlog.
        ends[1] = openTcpSocket();
        connectLoopback(ends[1], port);
        ends[0] = acceptConnection(listener);
    }
    // The listener served only to join the pair; the two connected sockets live on without it.
    if (listener >= 0) {
        closeSocket(listener);
    }
    if (ends[0] < 0 || ends[1] < 0) {
        closeStopSignal(ends);
        return false;
    }
    return true;
}

void raiseStopSignal(const int ends[2])
{
    // The byte is not read by any function here, so ends[0] stays readable for each polling
    // thread.
    const char stop = 1;
    (void)::send(native(ends[1]), &stop, 1, 0);
}

void closeStopSignal(int ends[2])
{
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) {
            closeSocket(ends[i]);
            // Resetting to -1 makes a second call do nothing.
            ends[i] = -1;
        }
    }
}

// Windows has no SIGPIPE: a send to a closed peer just returns an error.
void blockPipeSignal() {}

} // namespace vorn::test
