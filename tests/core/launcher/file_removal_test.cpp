#include "core/launcher/config.h"
#include "core/launcher/file_removal.h"
#include "tests/support/http_server.h"
#include "tests/support/launcher_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;

class FileRemovalTest : public test::LauncherTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, because "game" is created relative to the
        // folder it leaves current. From here on, relative paths in the tests resolve inside
        // "game".
        LauncherTest::SetUp();
        // The game folder is a subfolder, so that files beside it show what climbing out reaches.
        fs::create_directory("game");
        fs::current_path("game");
    }
    void TearDown() override { LauncherTest::TearDown(); }

    std::string runPass()
    {
        // Capture starts just before the pass and ends right after it, so the returned text holds
        // only what the pass printed.
        testing::internal::CaptureStdout();
        deleteFilesOnStartup();
        return testing::internal::GetCapturedStdout();
    }

    HttpServer server;
};

TEST_F(FileRemovalTest, RemovesListedFilesInOrder)
{
    test::writeFile("old.dll", "x");
    test::writeFile("data/x.pak", "x");
    test::writeFile("keep.txt", "x");
    test::writeFile("../outside.txt", "x");
    fs::create_directory("emptydir");
    // The entries cover trimming, an empty line, a comment, a backslash path with a Windows line
    // end, a missing file, an empty folder, several ways out of the game folder and a name of
    // 100000 characters. Just three of them may print anything.
    server.route("/patch/delete.txt",
                 HttpServer::Reply::text("  old.dll  \n\n# keep.txt\ndata\\x.pak\r\n"
                                         "missing.txt\nemptydir\n../outside.txt\n"
                                         "/etc/hostname\nC:\\Windows\\win.ini\n"
                                         "\\\\server\\share\\keep.txt\n..\\outside.txt\n" +
                                         std::string(100000, 'a') + "\n"));
    // The base address ends in a slash here, yet the request must arrive as /patch/delete.txt with
    // a single slash.
    test::writeFile("launcher.ini", "[Server]\nBaseURL = " + server.url("/patch") + "/\n");

    EXPECT_EQ(runPass(), "Dosya silindi: old.dll\nDosya silindi: data/x.pak\n"
                         "Dosya silindi: emptydir\n");
    EXPECT_FALSE(fs::exists("old.dll"));
    EXPECT_FALSE(fs::exists("data/x.pak"));
    // Removing data/x.pak leaves its folder in place, even though the folder is now empty.
    EXPECT_TRUE(fs::exists("data"));
    EXPECT_FALSE(fs::exists("emptydir"));
    EXPECT_TRUE(fs::exists("keep.txt"));
    EXPECT_TRUE(fs::exists("../outside.txt"));
    EXPECT_EQ(server.requestCount("/patch/delete.txt"), 1);
}

// A list asked for over https is taken from https only: a redirect to plain http would let anyone
// on the path name the files to remove.
TEST_F(FileRemovalTest, AListAskedForOverHttpsIsNotFollowedToPlainHttp)
{
    HttpServer secure(HttpServer::Transport::Https);
    net::HttpClient client;
    client.setCaFile(secure.certificateFile());
    server.route("/delete.txt", HttpServer::Reply::text("old.dll\n"));
    secure.route("/moved/delete.txt", HttpServer::Reply::text("old.dll\n"));
    test::writeFile("launcher.ini", "[Server]\nBaseURL = " + secure.url("/patch") + "/\n");
    struct Case {
        std::string name;
        std::string to;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"to plain http", server.url("/delete.txt"), false},
        {"to https", secure.url("/moved/delete.txt"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile("old.dll", "x");
        secure.route("/patch/delete.txt", HttpServer::Reply::redirect(c.to));
        testing::internal::CaptureStdout();
        deleteFilesOnStartup(client);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fs::exists("old.dll"), !c.removed);
    }
    EXPECT_EQ(server.requestCount("/delete.txt"), 0);
}

TEST_F(FileRemovalTest, FolderWithContentsIsReportedAndTheRestGoesOn)
{
    test::writeFile("full/inner.txt", "x");
    test::writeFile("after.txt", "x");
    server.route("/delete.txt", HttpServer::Reply::text("full\nafter.txt\n"));
    configure([&](LauncherConfig& config) { config.Server.BaseURL = server.url(""); });

#ifdef _WIN32
    // The reason is the system's text: "The directory is not empty." on Windows, "Access
    // denied" under Wine.
    const std::string out = runPass();
    EXPECT_TRUE(out.starts_with("Dosya silinemedi: full - remove full: ")) << out;
    EXPECT_TRUE(out.ends_with(".\nDosya silindi: after.txt\n") ||
                out.ends_with("denied\nDosya silindi: after.txt\n"))
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
#else
    EXPECT_EQ(runPass(), "Dosya silinemedi: full - remove full: Directory not empty\n"
                         "Dosya silindi: after.txt\n");
#endif
    EXPECT_TRUE(fs::exists("full/inner.txt"));
    EXPECT_FALSE(fs::exists("after.txt"));
}

TEST_F(FileRemovalTest, LinksLeadingOutsideAreNotFollowed)
{
#ifdef _WIN32
    GTEST_SKIP() << test::noSymbolicLinks;
#endif
    test::writeFile("../outside/victim.txt", "x");
    test::writeFile("../outside/target.txt", "x");
    test::writeFile("real/inside.txt", "x");
    fs::create_directory_symlink(fs::absolute("../outside"), "link");
    fs::create_directory_symlink("real", "inlink");
    fs::create_symlink("../outside/target.txt", "outfile");

    testing::internal::CaptureStdout();
    // The first two entries reach the victim through a linked folder, the second hiding it behind
    // "..", and both are skipped without a message. "inlink" also is a link, but it stays inside
    // the game folder, so the file behind it is removed.
    removeListedFiles("link/victim.txt\nlink\\..\\link/victim.txt\ninlink/inside.txt\noutfile\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Dosya silindi: inlink/inside.txt\nDosya silindi: outfile\n");
    EXPECT_TRUE(fs::exists("../outside/victim.txt"));
    EXPECT_FALSE(fs::exists("real/inside.txt"));
    // The link itself goes; what it led to stays.
    EXPECT_FALSE(fs::exists(fs::symlink_status("outfile")));
    EXPECT_TRUE(fs::exists("../outside/target.txt"));
}

// The first base whose "delete.txt" answers 200 serves it; the bases after it are not asked.
TEST_F(FileRemovalTest, ListComesFromTheFirstBaseThatAnswers)
{
    HttpServer second;
    HttpServer third;
    server.route("/delete.txt", HttpServer::Reply::withStatus(503, "Service Unavailable"));
    second.route("/delete.txt", HttpServer::Reply::text("a.txt\n"));
    third.route("/delete.txt", HttpServer::Reply::text("b.txt\n"));
    test::writeFile("a.txt", "a");
    test::writeFile("b.txt", "b");
    configure([&](LauncherConfig& config) {
        config.Server.BaseURL = "http://127.0.0.1:1";
        config.Server.BaseURL1 = server.url("");
        config.Server.BaseURL2 = second.url("/");
    });
    test::writeFile("launcher.ini", "[Server]\nBaseURL_2 = " + third.url("/") + "\n");

    runPass();

    EXPECT_FALSE(fs::exists("a.txt"));
    EXPECT_TRUE(fs::exists("b.txt"));
    EXPECT_EQ(server.requestCount("/delete.txt"), 1);
    EXPECT_EQ(third.requestCount("/delete.txt"), 0);
}

TEST_F(FileRemovalTest, UnreachableListEndsThePassSilently)
{
    test::writeFile("old.dll", "x");
    struct Case {
        const char* name;
        HttpServer::Reply reply;
    };
    auto slow = HttpServer::Reply::text("old.dll\n");
    slow.delay = std::chrono::seconds(8);
    // The first line arrives whole before the connection breaks, so this shows that a partial list
    // is not acted on.
    auto cut = HttpServer::Reply::text("old.dll\nmore lines that never arrive\n");
    cut.cutMidBody = true;
    const Case cases[] = {
        {"404", HttpServer::Reply::withStatus(404, "Not Found")},
        {"204", HttpServer::Reply::withStatus(204, "No Content")},
        {"500 with a list",
         [] {
             auto r = HttpServer::Reply::text("old.dll\n");
             r.status = 500;
             r.reason = "Internal Server Error";
             return r;
         }()},
        {"cut mid-body", cut},
        {"slower than 5 seconds", slow},
        {"longer than 8 MiB", HttpServer::Reply::text("old.dll\n" + std::string(8 << 20, '#'))},
    };
    configure([&](LauncherConfig& config) { config.Server.BaseURL = server.url("/"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/delete.txt", c.reply);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runPass(), "");
        // The slow reply takes 8 seconds, so staying under 7 proves that the pass gave up instead
        // of waiting for it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
        EXPECT_TRUE(fs::exists("old.dll"));
    }
}

TEST_F(FileRemovalTest, NoAddressOrOnlyOtherSchemesFetchNothing)
{
    test::writeFile("old.dll", "x");
    // Neither a configured address nor a launcher.ini exists yet, so there is nothing to fetch
    // from.
    EXPECT_EQ(runPass(), "");

    configure([&](LauncherConfig& config) {
        config.Server.BaseURL = "file://" + fs::current_path().string();
    });
    test::writeFile("delete.txt", "old.dll\n");
    EXPECT_EQ(runPass(), "");

    // The first request is plain HTTP, but its redirect leads to the delete.txt written above. The
    // limit on schemes must hold for redirects too.
    server.route("/delete.txt", HttpServer::Reply::redirect(
                                    "file://" + fs::current_path().string() + "/delete.txt"));
    configure([&](LauncherConfig& config) { config.Server.BaseURL = server.url(""); });
    EXPECT_EQ(runPass(), "");
    EXPECT_TRUE(fs::exists("old.dll"));
}

} // namespace
} // namespace vorn
