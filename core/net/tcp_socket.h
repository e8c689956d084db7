#pragma once

#include "core/common/result.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

struct addrinfo;

// The socket calls of the TCP probe, which differ per system (BSD sockets, Winsock):
// tcp_socket_posix.cpp, tcp_socket_windows.cpp.
namespace vorn::net::socket {

using Clock = std::chrono::steady_clock;

// A connected socket: a descriptor on POSIX systems, a SOCKET on Windows.
using Handle = std::intptr_t;
constexpr Handle noHandle = -1;

// Makes the system's name resolution and sockets usable; repeated calls do nothing.
void startNetworking();

// What one connection attempt came to: a socket, or the system's reason ("Connection refused").
struct Attempt {
    Handle handle = noHandle;
    bool timedOut = false;
    std::string error{};
};

// Connects to one resolved address before the deadline; the socket comes back blocking.
Attempt connectBefore(const addrinfo& address, Clock::time_point deadline);

// Writes `bytes` with one send call, never raising SIGPIPE. Errors read "write: <reason>".
Status sendOnce(Handle handle, std::string_view bytes);

void closeSocket(Handle handle);

// The text for a getaddrinfo error code.
std::string lookupErrorText(int code);

// The reason given when no address could be tried at all.
std::string unreachableText();

} // namespace vorn::net::socket
