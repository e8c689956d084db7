/*
 * Starts a real nginx with the server block from the deploy folder and checks over plain sockets
 * what it answers: the cache headers of lists and game files, their bodies, and byte ranges. The
 * block is changed in two places only, the port and the root, and wrapped in a small configuration
 * that keeps everything in the temporary folder. The release must be in place and readable before
 * nginx starts, and requests count only once the first one has been answered. At the end nginx is
 * stopped by signal and must exit with 0.
 */
#include "tests/support/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::findNginx;
using test::freePort;
using test::readFile;
using test::writeFile;

struct RawResponse {
    int status = 0;
    std::string head; // the status line and headers, lines ended by "\r\n"
    std::string body;
};

// One request over a fresh connection that the server closes after answering; nothing when
// nobody listens. Raw, because the headers are what is checked.
std::optional<RawResponse> request(int port, const std::string& path, const std::string& extra)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return std::nullopt;
    }
    // `extra` is empty or whole header lines, each ended by "\r\n", as it is pasted in between the
    // others. "Connection: close" lets the loop below read until the end of the stream without
    // having to understand lengths.
    const std::string text =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Connection: close\r\n\r\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return std::nullopt;
    }
    std::string answer;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    const std::size_t end = answer.find("\r\n\r\n");
    // In "HTTP/1.1 206 Partial Content" the status is the three characters from offset 9, so an
    // answer needs at least 12 bytes. The head keeps the "\r\n" of its last header (end + 2),
    // which the header lookup relies on, and the body starts after the blank line (end + 4).
    if (end == std::string::npos || answer.size() < 12) {
        return std::nullopt;
    }
    return RawResponse{std::atoi(answer.substr(9, 3).c_str()), answer.substr(0, end + 2),
                       answer.substr(end + 4)};
}

std::string header(const RawResponse& response, const std::string& name)
{
    // The line break in front ties the name to the start of a line, so "Range" is not found inside
    // "Content-Range". The status line comes first, so even the first header has one before it.
    // Upper and lower case must match, and a missing header gives an empty string.
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = response.head.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + key.size();
    return response.head.substr(start, response.head.find("\r\n", start) - start);
}

void replaceLine(std::string& text, const std::string& line, const std::string& by)
{
    const std::size_t at = text.find(line);
    // If the deployed file is reworded, the test fails here with the missing line. The assertion
    // leaves only this helper, not the test that called it.
    ASSERT_NE(at, std::string::npos) << line;
    text.replace(at, line.size(), by);
}

using NginxConfigTest = test::TempDirTest;

TEST_F(NginxConfigTest, ListsAreNeverCachedFilesAreAndRangesWork)
{
    const auto nginx = findNginx();
    if (!nginx) {
        GTEST_SKIP() << "nginx is not installed (Debian: nginx-light)";
    }
    const fs::path root = dir() / "release";
    const std::string big(100000, 'v');
    writeFile(root / "filelist.json", R"({"files":[]})");
    writeFile(root / "filelist.json.sig", "c2ln\n");
    writeFile(root / "delete.txt", "old.pak\n");
    writeFile(root / "data/adalar.pak", big);
    // A list deeper in the release, to show that the rule goes by file name and not by one fixed
    // path.
    writeFile(root / "r/1/filelist.json", "{}");
    // nginx's workers run as an unprivileged user when the test runs as root.
    fs::permissions(dir(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    }
    fs::permissions(root, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    const int port = freePort();
    ASSERT_NE(port, 0);
    std::string server = readFile(VORN_SOURCE_DIR "/deploy/nginx.conf");
    replaceLine(server, "listen 80;", "listen 127.0.0.1:" + std::to_string(port) + ";");
    replaceLine(server, "root /srv/vorn/release;", "root " + root.string() + ";");
    const fs::path conf = dir() / "nginx.conf";
    // "daemon off" keeps the master as the child process, so its exit can be waited for. The
    // temporary paths are relative and land under the folder given with -p, which spares the test
    // the system folders an ordinary user cannot write to.
    writeFile(conf, "daemon off;\nworker_processes 1;\npid " + (dir() / "nginx.pid").string() +
                        ";\nerror_log " + (dir() / "error.log").string() +
                        ";\nevents { worker_connections 64; }\nhttp {\n"
                        "    access_log off;\n    default_type application/octet-stream;\n"
                        "    types { application/json json; text/plain txt; }\n"
                        "    client_body_temp_path body;\n    proxy_temp_path proxy;\n"
                        "    fastcgi_temp_path fastcgi;\n    uwsgi_temp_path uwsgi;\n"
                        "    scgi_temp_path scgi;\n" +
                        server + "}\n");

    test::ChildProcess process(
        {*nginx, "-p", dir().string(), "-c", conf.string(), "-e", (dir() / "error.log").string()},
        {});
    std::optional<RawResponse> list;
    // nginx needs a moment before it listens. Up to 200 tries with 50 ms between them give it
    // about ten seconds.
    for (int attempt = 0; attempt < 200 && !list; ++attempt) {
        list = request(port, "/filelist.json", "");
        if (!list) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(list) << process.output() << readFile(dir() / "error.log");

    struct Case {
        std::string path;
        std::string cacheControl;
    };
    const std::vector<Case> cases = {
        {"/filelist.json", "no-cache"},
        {"/filelist.json.sig", "no-cache"},
        {"/delete.txt", "no-cache"},
        {"/r/1/filelist.json", "no-cache"},
        {"/data/adalar.pak", "public, max-age=31536000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = request(port, c.path, "");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(header(*response, "Cache-Control"), c.cacheControl);
        // Joined as strings because c.path begins with a slash: the path operator "/" would take
        // it as absolute and drop the root.
        EXPECT_EQ(response->body, readFile(root.string() + c.path));
    }
    // The wrapper above sets the type for txt but no charset, so the charset has to come from the
    // deployed block.
    EXPECT_EQ(header(request(port, "/delete.txt", "").value(), "Content-Type"),
              "text/plain; charset=utf-8");

    // Both ends of a range are included, so 1000-1999 is 1000 bytes, the same as substr(1000,
    // 1000).
    const auto ranged = request(port, "/data/adalar.pak", "Range: bytes=1000-1999\r\n");
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 206);
    EXPECT_EQ(header(*ranged, "Content-Range"), "bytes 1000-1999/100000");
    EXPECT_EQ(ranged->body, big.substr(1000, 1000));
    EXPECT_EQ(header(request(port, "/data/adalar.pak", "").value(), "Accept-Ranges"), "bytes");

    // A fast stop: the master ends its worker before it exits itself.
    const std::string pid = readFile(dir() / "nginx.pid");
    // An empty file would turn into process number 0, and kill with 0 signals the whole process
    // group, the test included.
    ASSERT_FALSE(pid.empty());
    kill(std::atoi(pid.c_str()), SIGTERM);
    EXPECT_EQ(process.waitForExit(std::chrono::seconds(30)), 0);
}

} // namespace
} // namespace vorn
