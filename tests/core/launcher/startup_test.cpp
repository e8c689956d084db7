#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the real launcher program in a game folder served by a real web server and login server.
class StartupTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        server.route("/delete.txt", test::HttpServer::Reply::text("old.dll\n"));
        test::writeFile("old.dll", "x");
        test::writeFile("launcher.ini", "[LOGIN_SERVER]\nIP_0 = 127.0.0.1\nPort_0 = " +
                                            std::to_string(login.port()) +
                                            "\n[Server]\nBaseURL = " + server.url("/") + "\n");
    }

    test::ChildProcess start()
    {
        return test::ChildProcess({VORN_LAUNCHER}, {"QT_QPA_PLATFORM=offscreen"});
    }

    static constexpr const char* fileList = "//filelist.json";
    test::HttpServer server;
    test::TcpListener login;
};

TEST_F(StartupTest, WithoutConfigFileTheEmptyRecordIsUsed)
{
    test::ChildProcess launcher = start();
    ASSERT_TRUE(launcher.waitForLine("Dosya silindi: old.dll", 10s)) << launcher.output();
    EXPECT_TRUE(launcher.output().starts_with(
        "launcher_config.json bulunamadı, eski config formatı kullanılıyor\n"))
        << launcher.output();
    EXPECT_FALSE(fs::exists("old.dll"));
    // The empty record has no status row, so the login server is never probed.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(login.acceptedCount(), 0U);
}

TEST_F(StartupTest, AnyConfigFileLoadsTheBuiltInConfiguration)
{
    test::writeFile("launcher_config.json", "{ this is not json");
    test::ChildProcess launcher = start();
    ASSERT_TRUE(launcher.waitForLine("Dosya silindi: old.dll", 10s)) << launcher.output();
    EXPECT_EQ(launcher.output().find("bulunamadı"), std::string::npos);
    EXPECT_EQ(launcher.output().find("Config yüklenirken hata"), std::string::npos);
    // The built-in configuration turns the status row on, and its address comes from the file.
    const auto received = login.waitForClosedConnections(1);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0], std::string("\xAA\x55\x01\x11\x12\x55\xAA", 7));
}

// Started by a launcher that replaced its files, the launcher confirms its start, removes the old
// launcher's set-aside files (nothing holds the hand-over lock: that launcher has ended) before
// anything else, and goes straight on to the update window's pass, with no tap on play.
TEST_F(StartupTest, AfterAnUpdateTheLauncherConfirmsCleansUpAndRunsItsPass)
{
    test::writeFile("launcher_config.json", "{}");
    // The base address in launcher.ini ends with "/", and the list's name is joined with another.
    server.route(fileList, test::HttpServer::Reply::text(R"({"files": []})"));
    test::writeFile(".vorn-launcher.handover", ".vorn-0123456789ab.old vorn-launcher\n");
    test::writeFile(".vorn-0123456789ab.old", "the old launcher");
    test::ChildProcess launcher({VORN_LAUNCHER, "--after-update"}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(launcher.waitForLine("Dosya silindi: old.dll", 10s)) << launcher.output();
    EXPECT_FALSE(fs::exists(".vorn-0123456789ab.old"));
    EXPECT_FALSE(fs::exists(".vorn-launcher.handover"));
    EXPECT_FALSE(fs::exists(".vorn-launcher.started"));
    for (int i = 0; i < 1000 && server.requestCount(fileList) == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.requestCount(fileList), 1);
}

} // namespace
} // namespace vorn
