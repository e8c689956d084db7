#pragma once

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

// An HTTP proxy on 127.0.0.1 with an ephemeral port, served from its own threads. A CONNECT
// opens a tunnel; any other request, in the absolute form a client sends to a proxy, is passed
// on in origin form, one per connection ("Connection: close"). Whatever host a client names, the
// proxy connects to 127.0.0.1 at the port it names, so a request for a name that resolves
// nowhere ("files.vorn.test") reaches a test server only through the proxy. It records what
// each client asked for.
class ConnectProxy final {
public:
    struct Asked {
        std::string method;    // "CONNECT", "GET", ...
        std::string authority; // "host:port" as the client named it, the default port added
        std::string target;    // the path and query passed on; empty for CONNECT
    };

    ConnectProxy();
    // Stops at once, also with tunnels open.
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return listenPort; }
    // "127.0.0.1:PORT", as proxy settings name it.
    std::string address() const;

    // The requests whose heads have been read so far, in that order.
    std::vector<Asked> asked() const;
    // The authorities of asked(), in order.
    std::vector<std::string> authorities() const;

private:
    void acceptLoop();
    void serve(int client);
    // Passes bytes both ways until each side has ended its own or the proxy stops.
    void relay(int client, int server);
    int connectTo(int port);
    void closeConnection(int fd);

    int listenFd = -1;
    int listenPort = 0;
    // Raised once on shutdown, so that every thread polling it wakes up.
    int stopSignal[2] = {-1, -1};

    mutable std::mutex mutex; // guards the members below
    std::vector<Asked> requests;
    std::set<int> openFds;
    std::vector<std::thread> workers;
    std::thread acceptor;
};

} // namespace vorn::test
