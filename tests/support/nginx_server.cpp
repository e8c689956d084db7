/*
 * Runs a real nginx as a child process and reads back what it logged. The constructor picks a
 * port, writes a configuration into the work folder, starts the program and then tries the port
 * until a connection succeeds. If it returns early, no process exists and the server counts as not
 * started, a state that the destructor and the failure text both handle. The log format written
 * into the configuration and the parser of the access log depend on each other, so they have to
 * change together.
 */
#include "tests/support/nginx_server.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

namespace fs = std::filesystem;

std::optional<std::string> findNginx()
{
    // The candidates are tried in this order and the first executable one wins; PATH is not
    // consulted.
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // The port in the address is still 0 here, which makes the system choose a free one;
    // getsockname then tells which it chose.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

namespace {

// A completed TCP connection is the whole test. No request is sent and no TLS handshake is made,
// so the same probe serves HTTP and HTTPS.
bool answers(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// nginx's workers run as an unprivileged user when the tests run as root: they must be able to
// read the served files and reach them.
void openToOthers(const fs::path& root)
{
    constexpr auto bits = fs::perms::others_read | fs::perms::others_exec;
    // A file can be reached only if each folder above it can be entered. For /tmp/a/b this opens
    // /tmp/a/b, /tmp/a and /tmp, and stops before /. Errors are ignored because a parent may
    // belong to another user.
    for (fs::path folder = fs::absolute(root); folder != folder.root_path();
         folder = folder.parent_path()) {
        std::error_code ignored;
        fs::permissions(folder, bits, fs::perm_options::add, ignored);
    }
    // Inside the served tree a failure throws instead. Only what is there when the server is
    // constructed gets the permissions.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        fs::permissions(entry.path(), bits, fs::perm_options::add);
    }
}

} // namespace

NginxServer::NginxServer(const fs::path& workFolder, const fs::path& root, Options options)
    : folder(fs::absolute(workFolder))
    , tls(options.tls)
{
    const auto nginx = findNginx();
    port = freePort();
    if (!nginx || port == 0) {
        return;
    }
    fs::create_directories(folder);
    fs::create_directories(root);
    openToOthers(root);
    std::string listen = "listen 127.0.0.1:" + std::to_string(port);
    std::string secure;
    if (tls) {
        certificate = (folder / "cert.pem").string();
        const std::string key = (folder / "key.pem").string();
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key + "' -out '" + certificate + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return;
        }
        listen += " ssl";
        if (options.http2) {
            listen += " http2";
        }
        secure = "        ssl_certificate " + certificate + ";\n        ssl_certificate_key " +
                 key + ";\n";
    }
    std::ostringstream conf;
    // "daemon off" keeps the nginx master as the direct child, so that waiting for the child means
    // waiting for the master. The relative temp paths are resolved against the -p folder given
    // below, which keeps them out of the system's folders.
    conf << "daemon off;\nworker_processes 1;\npid " << (folder / "nginx.pid").string()
         << ";\nerror_log " << (folder / "error.log").string()
         << ";\nevents { worker_connections 512; }\nhttp {\n"
         << "    log_format vorn '$connection $request_uri $status $server_protocol "
            "\"$http_range\" $body_bytes_sent';\n"
         << "    access_log " << (folder / "access.log").string() << " vorn;\n"
         << "    default_type application/octet-stream;\n"
         << "    client_body_temp_path body;\n    proxy_temp_path proxy;\n"
         << "    fastcgi_temp_path fastcgi;\n    uwsgi_temp_path uwsgi;\n"
         << "    scgi_temp_path scgi;\n    keepalive_requests 10000;\n"
         << "    http2_max_concurrent_streams 128;\n"
         << "    server {\n        " << listen << ";\n"
         << secure << "        root " << fs::absolute(root).string() << ";\n";
    if (options.rateLimit > 0) {
        conf << "        limit_rate " << options.rateLimit << ";\n";
    }
    conf << "    }\n}\n";
    const fs::path confFile = folder / "nginx.conf";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // nginx reads it.
    std::ofstream(confFile) << conf.str();
    // -e sends errors to the work folder even before the configuration has been read, so failure()
    // can also show a configuration that was rejected.
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{*nginx, "-p", folder.string(), "-c", confFile.string(), "-e",
                                 (folder / "error.log").string()},
        std::vector<std::string>{});
    // Up to 200 attempts with 50 ms between them give nginx about 10 seconds.
    for (int attempt = 0; attempt < 200 && !running; ++attempt) {
        running = answers(port);
        if (!running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

NginxServer::~NginxServer()
{
    if (!process) {
        return;
    }
    // The master ends its worker before it exits itself; a killed master would leave it behind.
    const std::string pid = readFile(folder / "nginx.pid");
    // nginx writes this file itself, so without a pid there is no master to signal.
    if (!pid.empty()) {
        kill(std::atoi(pid.c_str()), SIGTERM);
        process->waitForExit(std::chrono::seconds(30));
    }
}

std::string NginxServer::failure() const
{
    return (process ? process->output() : std::string("nginx or a free port is missing\n")) +
           readFile(folder / "error.log");
}

std::string NginxServer::baseUrl() const
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
}

std::vector<NginxServer::Logged> NginxServer::accessLog() const
{
    std::vector<Logged> lines;
    std::istringstream log(readFile(folder / "access.log"));
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        Logged logged;
        fields >> logged.connection >> logged.uri >> logged.status >> logged.protocol;
        std::string range;
        fields >> std::ws;
        std::getline(fields, range, '"');
        std::getline(fields, logged.range, '"');
        fields >> logged.bytes;
        lines.push_back(logged);
    }
    return lines;
}

} // namespace vorn::test
