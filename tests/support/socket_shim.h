#pragma once

#include <cstddef>
#include <string>

// The socket calls of the test servers whose form differs between POSIX systems and Windows
// (Winsock), so that the servers are written once: socket_shim_posix.cpp,
// socket_shim_windows.cpp. Sockets travel as int, as OpenSSL's SSL_set_fd takes them; a Winsock
// SOCKET is a small handle value that fits.
namespace vorn::test {

// Why tests that need a certificate refused by the system's own store are skipped on Windows:
// Wine's Schannel accepts any certificate when no CA file is given (Windows checks it).
constexpr const char* noSystemCertificateCheck =
    "Wine's Schannel does not check a certificate against the system's store";

// The host name in the HTTPS server's addresses. curl's Schannel back end checks a certificate
// against a CA file by its DNS names only, so on Windows the server is reached as "localhost",
// which its certificate names as well as 127.0.0.1.
#ifdef _WIN32
constexpr const char* httpsHost = "localhost";
constexpr short pollIn = 0x0100 | 0x0200; // POLLRDNORM | POLLRDBAND, Winsock's POLLIN
constexpr short pollOut = 0x0010;         // POLLWRNORM, Winsock's POLLOUT
constexpr int shutWrite = 1;              // SD_SEND
constexpr int shutBoth = 2;               // SD_BOTH
#else
constexpr const char* httpsHost = "127.0.0.1";
constexpr short pollIn = 0x001;  // POLLIN
constexpr short pollOut = 0x004; // POLLOUT
constexpr int shutWrite = 1;     // SHUT_WR
constexpr int shutBoth = 2;      // SHUT_RDWR
#endif

// One socket to wait on, as poll() takes it.
struct PollEntry {
    int fd;
    short events;
    short revents;
};

// A TCP socket, not inherited by child processes; -1 on failure. `nonBlocking` makes connect
// return at once.
int openTcpSocket(bool nonBlocking = false);
// Binds to an ephemeral port on 127.0.0.1 and listens unless `backlog` is negative; returns the
// port, or 0 on failure.
int bindLoopback(int fd, int backlog);
// Starts connecting to a port on 127.0.0.1 (a non-blocking socket returns before it is made).
void connectLoopback(int fd, int port);
// The next connection on a listening socket, not inherited by child processes; -1 on failure.
int acceptConnection(int listenFd);
// Like poll(); -1 on failure, with interrupted() telling a signal from an error.
int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs);
// send() of what the socket takes at once, never waiting and without SIGPIPE: -1 on failure, with
// wouldBlock() when it could take nothing now.
long sendSome(int fd, const char* data, std::size_t size);
// recv(); -1 on failure.
long receiveSome(int fd, char* data, std::size_t size);
void shutdownSocket(int fd, int how);
void closeSocket(int fd);
// Whether the last failed call was interrupted by a signal and should be repeated.
bool interrupted();

// Hands each connection made to a listening socket to `take`, until `stopFd` (the reading end of
// a stop signal) becomes readable or waiting fails; a wait a signal interrupted is repeated.
template <class Take> void acceptUntilStopped(int listenFd, int stopFd, Take&& take)
{
    for (;;) {
        PollEntry fds[2] = {{listenFd, pollIn, 0}, {stopFd, pollIn, 0}};
        if (pollSockets(fds, 2, -1) < 0) {
            if (interrupted()) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (const int fd = acceptConnection(listenFd); fd >= 0) {
            take(fd);
        }
    }
}
// Whether the last failed sendSome could take nothing without waiting.
bool wouldBlock();
// The system's text for the last failed call.
std::string lastSocketError();

// A stop signal that every thread polling ends[0] sees once raised: a pipe, or on Windows, where
// only sockets can be polled, a connected pair of loopback sockets. false on failure.
bool openStopSignal(int ends[2]);
void raiseStopSignal(const int ends[2]);
void closeStopSignal(int ends[2]);

// Keeps a write to a peer that has gone from raising SIGPIPE on this thread (POSIX systems).
void blockPipeSignal();

} // namespace vorn::test
