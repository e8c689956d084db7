/*
 * Probes a login server by opening a TCP connection and writing one short frame. probeLoginServer
 * settles the address and turns the result of checkServerStatus into a state, and the reason for a
 * failure is logged where it occurs.
 */
#include "core/window/server_probe.h"

#include "core/common/log.h"
#include "core/launcher/server_addresses.h"
#include "core/net/tcp_probe.h"

#include <chrono>

namespace vorn {
namespace {

constexpr char probeFrame[] = {'\xAA', '\x55', '\x01', '\x11', '\x12', '\x55', '\xAA'};

} // namespace

bool checkServerStatus(const std::string& ip, std::int64_t port)
{
    const std::string address = ip + ":" + std::to_string(port);
    auto connection = net::connectTcp(ip, port, std::chrono::seconds(3));
    if (!connection) {
        logLine("Sunucuya bağlanılamadı (" + address + "): " + connection.error().text);
        return false;
    }
    // A connection alone is not enough: a failed write also counts as down.
    if (auto status = connection->writeOnce(std::string_view(probeFrame, sizeof probeFrame));
        !status.ok()) {
        logLine("Paket gönderilemedi: " + status.error().text);
        return false;
    }
    return true;
}

ServerState probeLoginServer(const ServerSection& server)
{
    std::string host = server.IP;
    std::int64_t port = server.Port;
    // Host and port are replaced as a pair: a configured host with port 0 is dropped, and both
    // values come from the file.
    if (host.empty() || port <= 0) {
        auto fromFile = readServerConfig("launcher.ini");
        if (!fromFile) {
            logLine(fromFile.error().text);
            return ServerState::ConfigError;
        }
        host = fromFile->host;
        port = fromFile->port;
    }
    return checkServerStatus(host, port) ? ServerState::Up : ServerState::Down;
}

} // namespace vorn
