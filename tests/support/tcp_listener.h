#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn::test {

// A TCP listener on 127.0.0.1 that records what each connection sends until the peer closes.
class TcpListener final {
public:
    enum class Mode { ReadUntilClosed, CloseAtOnce };

    explicit TcpListener(Mode mode = Mode::ReadUntilClosed);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    int port() const { return listenPort; }
    // Waits up to 5 seconds for `count` connections to have been closed by the peer; returns the
    // bytes each one sent, in order of acceptance.
    std::vector<std::string> waitForClosedConnections(std::size_t count);
    std::size_t acceptedCount();

private:
    void run();

    Mode mode;
    int listenFd = -1;
    int wakeFds[2] = {-1, -1};
    int listenPort = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    std::size_t accepted = 0;
    std::thread thread;
};

// A port on 127.0.0.1 that is bound but not listening, so a connection to it is refused; holding
// it keeps any other socket from taking the port during the test.
class RefusingPort final {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return boundPort; }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(std::string_view path = "/") const;

private:
    int fd = -1;
    int boundPort = 0;
};

// A port on 127.0.0.1 whose listener never accepts and whose queue is already full, so that a
// new connection attempt is never answered, as with a host that drops all packets.
class SilentPort final {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    int port() const { return listenPort; }

private:
    int listenFd = -1;
    int listenPort = 0;
    std::vector<int> queued;
};

} // namespace vorn::test
