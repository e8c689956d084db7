/*
 * Checks that bytes survive the trip through the delay proxy: over several connections at once,
 * after a client has stopped sending, and around a forced cut. Each test starts a proxy aimed at
 * the fixture's server and talks to it through Connection, which buffers what it receives so that
 * bytes past one answer are kept for the next. Expected bodies are computed again by bodyFor and
 * compared with what arrived.
 */
#include "tests/support/delay_proxy_process.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {
namespace {

// A blocking client connection to 127.0.0.1 speaking just enough HTTP/1.1 for these tests.
class Connection final {
public:
    explicit Connection(int port)
        : fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failure is only recorded here, so callers must ask ok() before using the connection.
        connected = fd >= 0 &&
                    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return connected; }

    bool send(const std::string& bytes)
    {
        // One call may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL makes a closed peer a false result instead of a SIGPIPE that would end the
        // test program.
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Closes the sending direction only; answers can still be received.
    void endSending() { shutdown(fd, SHUT_WR); }

    // The body of one answer with a Content-Length; empty when the connection ends before it.
    std::string readBody()
    {
        std::size_t headEnd = 0;
        while ((headEnd = buffered.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore()) {
                return {};
            }
        }
        const std::string head = buffered.substr(0, headEnd);
        const auto field = head.find("Content-Length: ");
        if (field == std::string::npos) {
            return {};
        }
        // 16 is the length of "Content-Length: ", so parsing starts at the first digit.
        const std::size_t length = std::strtoull(head.c_str() + field + 16, nullptr, 10);
        // The 4 counts the blank line's "\r\n\r\n". With a head of 60 bytes and a length of 100,
        // the answer is complete at 164 buffered bytes.
        while (buffered.size() < headEnd + 4 + length) {
            if (!readMore()) {
                return {};
            }
        }
        std::string body = buffered.substr(headEnd + 4, length);
        // Only this answer is removed: with two requests sent together, the start of the second
        // answer may already be buffered.
        buffered.erase(0, headEnd + 4 + length);
        return body;
    }

    // Everything until the other side closes.
    std::string readAll()
    {
        // A receive error ends the loop just as an orderly close does, and what arrived before it
        // is still returned.
        while (readMore()) {
        }
        return std::move(buffered);
    }

private:
    bool readMore()
    {
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffered.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd;
    bool connected = false;
    std::string buffered;
};

std::string get(const std::string& path, bool close = false)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n";
}

// A body that differs at every position modulo a prime, so that reordered or lost pieces show.
std::string bodyFor(int seed, std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // 131 and 251 share no factor, so 251 neighbouring bytes all differ before the pattern
        // repeats. Seed 1 starts with 7919 % 251 = 138, then (138 + 131) % 251 = 18; another seed
        // below 251 starts elsewhere in the same cycle.
        body[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7919) % 251);
    }
    return body;
}

class DelayProxyTest : public ::testing::Test {
protected:
    static constexpr int files = 8;
    // Three bytes over a mebibyte, so a body never fills a whole number of 65536-byte chunks.
    static constexpr std::size_t size = 1024 * 1024 + 3;

    void SetUp() override
    {
        for (int i = 0; i < files; ++i) {
            server.route("/f" + std::to_string(i), HttpServer::Reply::text(bodyFor(i, size)));
        }
    }

    HttpServer server;
};

TEST_F(DelayProxyTest, ConcurrentKeepAliveConnectionsKeepTheirBytesInOrder)
{
    DelayProxyProcess proxy(VORN_DELAY_PROXY, server.port(), 20);
    ASSERT_NE(proxy.port(), 0);
    // Each thread writes only its own slot, so no lock is needed; the slots are read after every
    // thread has been joined.
    std::vector<std::string> failures(files);
    std::vector<std::thread> clients;
    for (int i = 0; i < files; ++i) {
        clients.emplace_back([&, i] {
            Connection c(proxy.port());
            if (!c.ok()) {
                failures[i] = "no connection";
                return;
            }
            // Three answers on one kept-alive connection, the second request sent before the
            // first answer is read.
            const std::string path = "/f" + std::to_string(i);
            c.send(get(path) + get(path));
            for (int round = 0; round < 3; ++round) {
                // The third request waits until both earlier answers are read, which shows that
                // the connection is still usable after them.
                if (round == 2) {
                    c.send(get(path));
                }
                if (c.readBody() != bodyFor(i, size)) {
                    failures[i] = "wrong body in round " + std::to_string(round);
                    return;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(failures[i], "") << "connection " << i;
    }
    // Each client connection is one connection to the server, kept alive throughout.
    EXPECT_EQ(server.connectionCount(), files);
    EXPECT_EQ(server.requestCount("/f0"), 3);
}

TEST_F(DelayProxyTest, HalfClosedClientStillGetsTheWholeAnswer)
{
    DelayProxyProcess proxy(VORN_DELAY_PROXY, server.port(), 20);
    ASSERT_NE(proxy.port(), 0);
    Connection c(proxy.port());
    ASSERT_TRUE(c.ok());
    // The request asks the server to close after answering, because readAll returns only once the
    // connection ends.
    ASSERT_TRUE(c.send(get("/f3", true)));
    c.endSending();
    const std::string answer = c.readAll();
    // Checked first, since the subtraction below would wrap round for a shorter answer. The body
    // is taken from the end, so the length of the head does not matter.
    ASSERT_GE(answer.size(), size);
    EXPECT_EQ(answer.substr(answer.size() - size), bodyFor(3, size));
}

TEST_F(DelayProxyTest, CutClosesAtTheByteThenForwardsAsUsual)
{
    const std::uint64_t cutAt = 100000;
    DelayProxyProcess proxy(VORN_DELAY_PROXY, server.port(), 0, cutAt);
    ASSERT_NE(proxy.port(), 0);
    {
        Connection c(proxy.port());
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.send(get("/f1")));
        const std::string answer = c.readAll();
        // The count covers the head as well as the body, so fewer than 100000 bytes of the body
        // arrive.
        EXPECT_EQ(answer.size(), cutAt);
        const std::size_t bodyStart = answer.find("\r\n\r\n") + 4;
        ASSERT_LT(bodyStart, answer.size());
        const std::string received = answer.substr(bodyStart);
        EXPECT_EQ(received, bodyFor(1, size).substr(0, received.size()));
    }
    EXPECT_EQ(proxy.waitForCut(), "cut after 100000 bytes, 1 connections closed");
    // The cut happens once, so this connection must carry a full body of 1048579 bytes, well past
    // the earlier limit.
    Connection again(proxy.port());
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(again.send(get("/f2")));
    EXPECT_EQ(again.readBody(), bodyFor(2, size));
}

} // namespace
} // namespace vorn::test
