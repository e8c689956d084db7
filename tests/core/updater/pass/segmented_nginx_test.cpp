#include "core/net/http_client.h"
#include "core/updater/fetch/segmented_fetch.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/delay_proxy_process.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/nginx_server.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::DelayProxyProcess;
using test::NginxServer;
using test::patternedBytes;
using test::readFile;
using test::writeFile;

class SegmentedNginxTest : public test::GameFolderTest {};

// A big file served by three nginx servers, each sending at most 4 MiB/s a connection, so that
// the pass takes a few seconds whatever the machine: the list's own, a mirror behind a 100 ms
// round trip, and a mirror that is stopped once a third of the file has arrived. The file ends
// right, and every request any of them logged asked for one range and got a 206.
TEST_F(SegmentedNginxTest, StoppedAndFarMirrorsStillGiveTheRightFile)
{
    if (!test::findNginx()) {
        GTEST_SKIP() << "nginx is not installed (Debian: nginx-light)";
    }
    const std::string content = patternedBytes(3 * segmentedFileSize + 4321, 31);
    writeFile(dir() / "root" / "big.pak", content);
    NginxServer::Options limited;
    limited.rateLimit = std::size_t{4} << 20;
    NginxServer own(dir() / "nginx-own", dir() / "root", limited);
    NginxServer far(dir() / "nginx-far", dir() / "root", limited);
    auto stopped = std::make_unique<NginxServer>(dir() / "nginx-stopped", dir() / "root", limited);
    ASSERT_TRUE(own.started()) << own.failure();
    ASSERT_TRUE(far.started()) << far.failure();
    ASSERT_TRUE(stopped->started()) << stopped->failure();
    const std::string farPort = far.baseUrl().substr(far.baseUrl().rfind(':') + 1);
    DelayProxyProcess proxy(VORN_DELAY_PROXY, std::stoi(farPort), 100);
    ASSERT_NE(proxy.port(), 0);
    const std::string farBase = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/";
    nlohmann::json entry = listEntry("big.pak", "data/big.pak", "/", content);
    entry["url"] = own.baseUrl() + "big.pak";
    entry["size"] = content.size();
    serveList(nlohmann::json{{"base_url", own.baseUrl()},
                             {"mirrors", {farBase, stopped->baseUrl()}},
                             {"files", {entry}}});
    net::HttpClient client;

    const Status status = runPass(client, [&](const PassEvent& event) {
        if (stopped && event.kind == PassEvent::Kind::Transfer &&
            event.done >= content.size() / 3) {
            stopped.reset();
        }
    });

    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(readFile("data/big.pak"), content);
    static const std::regex single("bytes=[0-9]+-[0-9]+");
    for (const NginxServer* server : {&own, &far}) {
        const auto logged = server->accessLog();
        EXPECT_FALSE(logged.empty()) << server->baseUrl();
        for (const auto& line : logged) {
            EXPECT_EQ(line.uri, "/big.pak");
            EXPECT_EQ(line.status, 206) << line.range;
            EXPECT_TRUE(std::regex_match(line.range, single)) << line.range;
        }
    }
}

} // namespace
} // namespace vorn
