/*
 * Drives checkServerStatus and probeLoginServer against loopback ports that accept, refuse or
 * never answer, and checks both the result and the text printed on standard output. Output is
 * captured around the call under test, so each capture must be ended before the next begins. The
 * login server tests also place launcher.ini in the current folder by relative name, and show when
 * the address handed in is used and when that file decides.
 */
#include "core/launcher/config.h"
#include "core/window/server_probe.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorn {
namespace {

using test::TcpListener;

class ServerProbeTest : public test::TempDirTest {};

ServerSection loginAt(std::string ip, std::int64_t port)
{
    ServerSection server;
    server.IP = std::move(ip);
    server.Port = port;
    return server;
}

TEST_F(ServerProbeTest, SendsExactlyTheFrameAndCloses)
{
    TcpListener listener;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(checkServerStatus("127.0.0.1", listener.port()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The probe has returned, but the listener may notice the close a moment later, so the test
    // waits for one finished connection before reading its bytes.
    const auto received = listener.waitForClosedConnections(1);
    ASSERT_EQ(received.size(), 1U);
    // The length is given so that the comparison covers exactly 7 bytes; a byte before, after or
    // missing from the frame fails it.
    EXPECT_EQ(received[0], std::string("\xAA\x55\x01\x11\x12\x55\xAA", 7));
}

TEST_F(ServerProbeTest, ListenerThatClosesAtOnceStillCountsAsUp)
{
    // The probe may find the connection already closed when it sends, and that must not turn the
    // result into a failure.
    TcpListener listener(TcpListener::Mode::CloseAtOnce);
    EXPECT_TRUE(checkServerStatus("127.0.0.1", listener.port()));
}

TEST_F(ServerProbeTest, ConnectionFailuresAreReportedWithTheAddress)
{
    const test::RefusingPort refusing;
    const int closedPort = refusing.port();
    struct Case {
        std::string host;
        std::int64_t port;
    };
    // Port 0, a negative port and 70000 (above the TCP limit of 65535) must fail in the same form
    // as a refused connection. Names under .invalid are reserved never to resolve.
    const Case cases[] = {
        {"127.0.0.1", closedPort},    {"127.0.0.1", 0}, {"127.0.0.1", -5}, {"127.0.0.1", 70000},
        {"no-such-host.invalid", 80},
    };
    for (const Case& c : cases) {
        const std::string address = c.host + ":" + std::to_string(c.port);
        SCOPED_TRACE(address);
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(checkServerStatus(c.host, c.port));
        // Leaves a second of margin over the three-second connect limit measured in the next test.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.starts_with("Sunucuya bağlanılamadı (" + address + "): ")) << out;
        EXPECT_TRUE(out.ends_with("\n"));
        // Strictly longer than the prefix and line break together, so some reason must stand
        // between them.
        EXPECT_GT(out.size(), ("Sunucuya bağlanılamadı (" + address + "): \n").size());
    }
}

TEST_F(ServerProbeTest, UnansweredConnectGivesUpAfterThreeSeconds)
{
    test::SilentPort silent;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(checkServerStatus("127.0.0.1", silent.port()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Sunucuya bağlanılamadı (127.0.0.1:" + std::to_string(silent.port()) +
                       "): dial tcp 127.0.0.1:" + std::to_string(silent.port()) +
                       ": i/o timeout\n");
    // The lower bound shows that the wait itself ran out, not that an early error ended it.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

class LoginServerTest : public test::TempDirTest {};

TEST_F(LoginServerTest, AddressComesFromConfigurationOrSettingsFile)
{
    TcpListener listener;
    const std::string port = std::to_string(listener.port());
    test::writeFile("launcher.ini", "[LOGIN_SERVER]\nIP_0 = 127.0.0.1\nPort_0 = " + port + "\n");

    const ServerSection fromConfig = loginAt("127.0.0.1", listener.port());
    EXPECT_EQ(probeLoginServer(fromConfig), ServerState::Up);
    // A host without a positive port is not used: the file decides.
    const ServerSection hostOnly = loginAt("127.0.0.2", 0);
    EXPECT_EQ(probeLoginServer(hostOnly), ServerState::Up);
    const test::RefusingPort refusing;
    // Joining this port to the host from the file would give a refused connection, so Up shows
    // that the two sources are not mixed.
    const ServerSection portOnly = loginAt("", refusing.port());
    EXPECT_EQ(probeLoginServer(portOnly), ServerState::Up);
    // Three probes, three connections: no result was reused from an earlier call.
    EXPECT_EQ(listener.waitForClosedConnections(3).size(), 3U);

    testing::internal::CaptureStdout();
    // The file still names the live listener, so Down proves that a complete address passed in
    // wins over it.
    const ServerSection closed = loginAt("127.0.0.1", refusing.port());
    EXPECT_EQ(probeLoginServer(closed), ServerState::Down);
    testing::internal::GetCapturedStdout();
}

TEST_F(LoginServerTest, SettingsFileErrorsAreConfigErrors)
{
    struct Case {
        const char* file; // nullptr: no file
        const char* line;
    };
    // The last case differs from a valid file only in the case of the section name, so names must
    // match exactly.
    const Case cases[] = {
        {nullptr, "launcher.ini okunamadı: open launcher.ini: No such file or directory\n"},
        {"[LOGIN_SERVER]\nIP_0 = 127.0.0.1\n", "IP_0 veya Port_0 bulunamadı\n"},
        {"[login_server]\nIP_0 = 127.0.0.1\nPort_0 = 1\n", "IP_0 veya Port_0 bulunamadı\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Clears the file of the case before, so that a nullptr case holds wherever it stands in
        // the table. Removing a file that is not there is no error.
        std::filesystem::remove("launcher.ini");
        if (c.file != nullptr) {
            test::writeFile("launcher.ini", c.file);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(probeLoginServer(ServerSection{}), ServerState::ConfigError);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
}

} // namespace
} // namespace vorn
