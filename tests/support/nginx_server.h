#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

class ChildProcess;

// The installed nginx program, if any (Debian: nginx-light).
std::optional<std::string> findNginx();

// A port on 127.0.0.1 that nobody listened on a moment ago; 0 when none could be had.
int freePort();

// nginx serving a folder on 127.0.0.1, for the HTTP behaviours that a real server decides:
// ranges, If-Range, HTTP/2, keep-alive. Its files (configuration, logs, certificate) go to a
// folder of their own. POSIX only.
class NginxServer final {
public:
    struct Options {
        // HTTPS with a certificate for 127.0.0.1 made for this server (certificateFile()).
        bool tls = false;
        // HTTP/2 offered through ALPN (with tls).
        bool http2 = false;
        // Bytes per second sent to each connection; 0: no limit.
        std::size_t rateLimit = 0;
    };

    // Starts nginx and waits until it answers; started() tells whether it did.
    NginxServer(const std::filesystem::path& workFolder, const std::filesystem::path& root,
                Options options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool started() const { return running; }
    // Why it did not start: nginx's output and error log.
    std::string failure() const;
    // "http://127.0.0.1:<port>/" or "https://...".
    std::string baseUrl() const;
    const std::string& certificateFile() const { return certificate; }

    // One line of the access log.
    struct Logged {
        std::string connection; // nginx's serial number of the connection
        std::string uri;
        int status = 0;
        std::string protocol; // "HTTP/1.1", "HTTP/2.0"
        std::string range;    // the request's Range header, "-" when none
        std::string bytes;    // body bytes sent
    };
    // The requests served so far, in the order logged.
    std::vector<Logged> accessLog() const;

private:
    std::filesystem::path folder;
    int port = 0;
    bool tls = false;
    bool running = false;
    std::string certificate;
    std::unique_ptr<ChildProcess> process;
};

} // namespace vorn::test
