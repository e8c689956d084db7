/*
 * Implements the socket calls with Winsock. A connection attempt starts on a non-blocking socket
 * and is watched with select in slices of at most a second until the deadline; the socket then
 * comes back blocking, or is closed and the error returned. Error codes become text through
 * systemText.
 */
#include "core/net/tcp_socket.h"
#include "core/platform/system_error.h"

#include <mutex>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace vorn::net::socket {
namespace {

std::string systemText(int code)
{
    std::string text = platform::systemErrorText(static_cast<unsigned long>(code));
    // A code the system has no text for still gives a readable reason, such as "error 12345".
    return text.empty() ? "error " + std::to_string(code) : text;
}

} // namespace

void startNetworking()
{
    // Winsock stays started for the life of the process.
    static std::once_flag started;
    // Callers arriving at the same time wait here until the first has finished the start-up, so
    // none goes on to use sockets too early.
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

Attempt connectBefore(const addrinfo& address, Clock::time_point deadline)
{
    const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        return {.error = systemText(WSAGetLastError())};
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int result = 0;
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        result = WSAGetLastError();
    }
    // The attempt is under way, not failed. Any other non-zero code skips the wait and is reported
    // below.
    if (result == WSAEWOULDBLOCK) {
        result = 0;
        // A refused connection shows in the exception set, a made one in the write set.
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result = WSAETIMEDOUT;
                break;
            }
            // Select overwrites the sets with its findings, so they are filled again each round.
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            // With 2500 ms left the waits are 1000, 1000 and about 500 ms. A wait of 250 ms
            // becomes 0 seconds and 250000 microseconds.
            const auto wait = std::min<long long>(left.count(), 1000);
            timeval limit{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000) * 1000};
            const int ready = select(0, nullptr, &writable, &failed, &limit);
            // Only this slice has run out; the check at the top of the loop decides whether the
            // deadline has passed.
            if (ready == 0) {
                continue;
            }
            if (ready < 0) {
                result = WSAGetLastError();
                break;
            }
            int length = sizeof result;
            // Replaces result with the outcome of the attempt, 0 if it connected, whichever set
            // the socket showed up in.
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &length);
            break;
        }
    }
    if (result != 0) {
        closesocket(s);
        return {.timedOut = result == WSAETIMEDOUT, .error = systemText(result)};
    }
    nonBlocking = 0;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    return {.handle = static_cast<Handle>(s)};
}

Status sendOnce(Handle handle, std::string_view bytes)
{
    const int written =
        send(static_cast<SOCKET>(handle), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (written == SOCKET_ERROR) {
        return Error{"write: " + systemText(WSAGetLastError())};
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        return Error{"write: short write"};
    }
    return {};
}

void closeSocket(Handle handle)
{
    closesocket(static_cast<SOCKET>(handle));
}

std::string lookupErrorText(int code)
{
    return systemText(code);
}

std::string unreachableText()
{
    return systemText(WSAEHOSTUNREACH);
}

} // namespace vorn::net::socket
