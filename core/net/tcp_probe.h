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
    explicit TcpConnection(int fd)
        : fd(fd)
    {
    }
    TcpConnection(TcpConnection&& other) noexcept
        : fd(other.fd)
    {
        other.fd = -1;
    }
    TcpConnection& operator=(TcpConnection&&) = delete;
    TcpConnection(const TcpConnection&) = delete;
    ~TcpConnection();

    // Writes `bytes` with one write call.
    Status writeOnce(std::string_view bytes);

private:
    int fd;
};

// Connects to host and port. The time limit covers name resolution and connection set-up. Error
// texts read like "dial tcp 127.0.0.1:1: connect: Connection refused".
Result<TcpConnection> connectTcp(const std::string& host, std::int64_t port,
                                 std::chrono::milliseconds limit);

} // namespace vorn::net
