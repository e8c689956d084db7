#include "core/updater/pass/update_pass.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::NginxServer;
using test::patternedBytes;
using test::readFile;
using test::writeFile;
using Reply = HttpServer::Reply;

// Mirrors served by real nginx servers, whose answers to a Range from another server's transfer
// are nginx's own.
class MirrorNginxTest : public test::GameFolderTest {
protected:
    void SetUp() override
    {
        if (!test::findNginx()) {
            GTEST_SKIP() << "nginx is not installed (Debian: nginx-light)";
        }
        GameFolderTest::SetUp();
    }

    std::unique_ptr<NginxServer> startNginx(const std::string& name)
    {
        auto nginx = std::make_unique<NginxServer>(dir() / ("nginx-" + name), dir() / name,
                                                   NginxServer::Options{});
        EXPECT_TRUE(nginx->started()) << nginx->failure();
        return nginx;
    }
};

// The list's own server cuts one file in the middle and serves a corrupt copy of another; the
// first mirror was stopped; the second, nginx, sends the rest of the cut file as a 206 from where
// it stopped and the other file whole. Every file ends right.
TEST_F(MirrorNginxTest, CutAndCorruptFilesComeRightFromTheLastMirror)
{
    const std::string big = patternedBytes((3 << 20) + 99, 1);
    const std::string small = patternedBytes(5000, 2);
    const std::size_t cutAt = (1 << 20) + 4321;
    Reply cut = Reply::text(big);
    cut.ranges = true;
    cut.headers.emplace_back("ETag", "\"base\"");
    cut.cutAfter = cutAt;
    server.route("/release/data/big.pak", cut);
    server.route("/release/data/small.txt", Reply::text(patternedBytes(5000, 3)));

    auto stopped = startNginx("stopped");
    const std::string stoppedBase = stopped->baseUrl();
    stopped.reset();
    writeFile(dir() / "good" / "data/big.pak", big);
    writeFile(dir() / "good" / "data/small.txt", small);
    auto good = startNginx("good");
    ASSERT_TRUE(good->started());

    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, content] : {std::pair{std::string("data/big.pak"), big},
                                        std::pair{std::string("data/small.txt"), small}}) {
        files.push_back(listEntry(path, path, "/release/" + path, content));
    }
    serveList(nlohmann::json{{"base_url", server.url("/release/")},
                             {"mirrors", {stoppedBase, good->baseUrl()}},
                             {"files", files}});

    const Status status = updateFiles({}, {});

    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(readFile("data/big.pak"), big);
    EXPECT_EQ(readFile("data/small.txt"), small);
    std::vector<std::string> served;
    for (const auto& logged : good->accessLog()) {
        served.push_back(logged.uri + " " + std::to_string(logged.status) + " " + logged.range);
    }
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, (std::vector<std::string>{
                          "/data/big.pak 206 bytes=" + std::to_string(cutAt) + "-",
                          "/data/small.txt 200 -",
                      }));
}

} // namespace
} // namespace vorn
