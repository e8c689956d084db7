#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace vorn::test {

// The delay proxy (tests/support/delay_proxy.cpp) running as a child process, in front of a
// server on 127.0.0.1, from construction until the object goes (SIGTERM, then waited for).
class DelayProxyProcess final {
public:
    // `program` is the proxy's executable; `roundTripMs` the round trip it adds; `cutAt`, when
    // given, the number of bytes towards the clients after which it closes every connection once.
    DelayProxyProcess(const std::string& program, int targetPort, int roundTripMs,
                      std::optional<std::uint64_t> cutAt = std::nullopt);
    ~DelayProxyProcess();
    DelayProxyProcess(const DelayProxyProcess&) = delete;
    DelayProxyProcess& operator=(const DelayProxyProcess&) = delete;

    // The port it listens on; 0 when it did not start.
    int port() const { return listenPort; }

    // Waits for the line the proxy prints when it cuts; returns it, or an empty text when the
    // proxy ends or stays silent for 10 seconds without printing one.
    std::string waitForCut();

private:
    pid_t pid = -1;
    int outFd = -1;
    std::string pending; // output read past the last line handed out
    int listenPort = 0;

    // The next line of the proxy's output; empty when it ends or stays silent for 10 seconds.
    std::optional<std::string> readLine();
};

} // namespace vorn::test
