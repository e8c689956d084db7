#pragma once

#include "core/common/result.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::net {

// An open TCP connection; closed when destroyed.
class TcpConnection final {
public:
    // Takes over a connected socket (a descriptor, or a SOCKET on Windows).
    explicit TcpConnection(std::intptr_t handle)
        : handle(handle)
    {
    }
    TcpConnection(TcpConnection&& other) noexcept
        : handle(other.handle)
    {
        other.handle = -1;
    }
    TcpConnection& operator=(TcpConnection&&) = delete;
    TcpConnection(const TcpConnection&) = delete;
    ~TcpConnection();

    // Writes `bytes` with one write call.
    Status writeOnce(std::string_view bytes);

private:
    std::intptr_t handle;
};

// Connects to host and port. The time limit covers name resolution and connection set-up. Error
// texts read like "dial tcp 127.0.0.1:1: connect: Connection refused".
Result<TcpConnection> connectTcp(const std::string& host, std::int64_t port,
                                 std::chrono::milliseconds limit);

} // namespace vorn::net
