// The pass against nginx, whose own reading of ranges, validators, HTTP/2 and keep-alive decides
// what the launcher meets on a real server.

#include "core/common/file_io.h"
#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/delta_plan.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/change_patterns.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/nginx_server.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::digestOf;
using test::NginxServer;
using test::patternedBytes;
using test::readFile;
using test::writeFile;

class NginxPassTest : public test::GameFolderTest {
protected:
    void SetUp() override
    {
        if (!test::findNginx()) {
            GTEST_SKIP() << "nginx is not installed (Debian: nginx-light)";
        }
        GameFolderTest::SetUp();
    }

    // The served folder and nginx's own files lie beside the game folder.
    fs::path root() const { return dir() / "served"; }

    std::unique_ptr<NginxServer> startNginx(NginxServer::Options options)
    {
        auto nginx = std::make_unique<NginxServer>(dir() / "nginx", root(), options);
        if (nginx->started()) {
            client.setCaFile(nginx->certificateFile());
        }
        return nginx;
    }

    // Puts `count` small files on the server and lists them.
    void listManyFiles(const NginxServer& nginx, std::size_t count)
    {
        nlohmann::json document;
        document["files"] = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string path = "data/f" + std::to_string(i);
            const std::string content = patternedBytes(1000 + i, static_cast<unsigned>(i));
            writeFile(root() / path, content);
            document["files"].push_back({{"name", path},
                                         {"path", path},
                                         {"url", nginx.baseUrl() + path},
                                         {"sha256", digestOf(content)}});
            listed.emplace_back(path, content);
        }
        serveList(document);
    }

    void listOne(const NginxServer& nginx, const std::string& path, const std::string& content)
    {
        serveList({{"files",
                    {{{"name", path},
                      {"path", path},
                      {"url", nginx.baseUrl() + path},
                      {"sha256", digestOf(content)}}}}});
    }

    // The requests for the listed files, as nginx logged them.
    std::vector<NginxServer::Logged> fileRequests(const NginxServer& nginx) const
    {
        std::vector<NginxServer::Logged> requests;
        for (const auto& logged : nginx.accessLog()) {
            if (logged.uri.starts_with("/data/")) {
                requests.push_back(logged);
            }
        }
        return requests;
    }

    void expectInstalled() const
    {
        for (const auto& [path, content] : listed) {
            ASSERT_TRUE(fs::exists(path)) << path;
            EXPECT_EQ(readFile(path), content) << path;
        }
    }

    net::HttpClient client;
    std::vector<std::pair<std::string, std::string>> listed;
};

TEST_F(NginxPassTest, Http2CarriesManyTransfersOverOneConnection)
{
    auto nginx = startNginx(NginxServer::Options{.tls = true, .http2 = true});
    ASSERT_TRUE(nginx->started()) << nginx->failure();
    listManyFiles(*nginx, 300);

    const Status outcome = runPass(client, {});

    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    expectInstalled();
    const auto requests = fileRequests(*nginx);
    ASSERT_EQ(requests.size(), 300u);
    std::set<std::string> connections;
    for (const auto& logged : requests) {
        EXPECT_EQ(logged.protocol, "HTTP/2.0") << logged.uri;
        EXPECT_EQ(logged.status, 200) << logged.uri;
        connections.insert(logged.connection);
    }
    EXPECT_EQ(connections.size(), 1u);
}

TEST_F(NginxPassTest, WithoutHttp2AtMostSixKeptOpenConnectionsCarryTheFiles)
{
    struct Case {
        std::string name;
        NginxServer::Options options;
    };
    const std::vector<Case> cases = {
        {"plain http", {}},
        {"https without HTTP/2", {.tls = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        fs::remove_all(root());
        fs::remove_all(dir() / "nginx");
        listed.clear();
        auto nginx = startNginx(c.options);
        ASSERT_TRUE(nginx->started()) << nginx->failure();
        listManyFiles(*nginx, 120);

        const Status outcome = runPass(client, {});

        ASSERT_TRUE(outcome.ok()) << outcome.error().text;
        expectInstalled();
        const auto requests = fileRequests(*nginx);
        ASSERT_EQ(requests.size(), 120u);
        std::set<std::string> connections;
        for (const auto& logged : requests) {
            EXPECT_EQ(logged.protocol, "HTTP/1.1") << logged.uri;
            connections.insert(logged.connection);
        }
        EXPECT_LE(connections.size(), 6u);
    }
}

// Stops the pass once the file in transfer has more than `bytes`.
PassObserver stopAfter(std::stop_source& source, std::uint64_t bytes)
{
    return [&source, bytes](const PassEvent& event) {
        if (event.kind == PassEvent::Kind::Transfer && event.done > bytes) {
            source.request_stop();
        }
    };
}

std::vector<std::string> stagingFilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename().string().starts_with(".vorn-")) {
            names.push_back(item.path().extension().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file that nginx sends at 100 bytes a second over HTTP/2 ends the pass as too slow: the
// stream moves, but never fast enough. (nginx logs the request only once it has ended, after the
// pass; Http2CarriesManyTransfersOverOneConnection shows that this set-up speaks HTTP/2.)
TEST_F(NginxPassTest, TricklingStreamOverHttp2EndsThePass)
{
    const std::string path = "data/slow.pak";
    const std::string content = patternedBytes(std::size_t{256} * 1024, 3);
    writeFile(root() / path, content);
    auto nginx = startNginx(NginxServer::Options{.tls = true, .http2 = true, .rateLimit = 100});
    ASSERT_TRUE(nginx->started()) << nginx->failure();
    listOne(*nginx, path, content);
    PassOptions options;
    options.transferLimits.stall = std::chrono::seconds(2);
    options.transferLimits.minimumSpeed = 1000;

    const Status outcome = runPass(client, {}, options);

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, ErrorKind::Stalled);
    EXPECT_EQ(outcome.error().text, "indirme hatası (" + path +
                                        "): yazma hatası: Operation too slow: less than 1000 "
                                        "bytes/sec received over 2 seconds");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(NginxPassTest, StoppedTransferGoesOnWithRangeOrStartsAgainWhenTheFileChanged)
{
    struct Case {
        std::string name;
        bool touchedOnServer; // a new Last-Modified and ETag, the same bytes
    };
    const std::vector<Case> cases = {{"same file", false}, {"file touched", true}};
    const std::string path = "data/big.pak";
    const std::string content = patternedBytes(std::size_t{3} << 20, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        fs::remove_all(root());
        fs::remove_all(dir() / "nginx");
        writeFile(root() / path, content);
        auto nginx = startNginx(
            NginxServer::Options{.tls = true, .http2 = true, .rateLimit = std::size_t{2} << 20});
        ASSERT_TRUE(nginx->started()) << nginx->failure();
        listOne(*nginx, path, content);

        std::stop_source stop;
        PassOptions options;
        options.stop = stop.get_token();
        const Status stopped = runPass(client, stopAfter(stop, std::uint64_t{256} * 1024), options);

        ASSERT_FALSE(stopped.ok());
        EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
        EXPECT_FALSE(fs::exists(path));
        ASSERT_EQ(stagingFilesIn("data"), (std::vector<std::string>{".part", ".resume"}));
        if (c.touchedOnServer) {
            fs::last_write_time(root() / path,
                                fs::last_write_time(root() / path) - std::chrono::hours(1));
        }

        const Status resumed = runPass(client, {});

        ASSERT_TRUE(resumed.ok()) << resumed.error().text;
        EXPECT_EQ(readFile(path), content);
        EXPECT_TRUE(stagingFilesIn("data").empty());
        const auto requests = fileRequests(*nginx);
        ASSERT_EQ(requests.size(), 2u);
        const auto& second = requests[1];
        ASSERT_TRUE(second.range.starts_with("bytes=")) << second.range;
        const std::uint64_t from = std::stoull(second.range.substr(6));
        EXPECT_GT(from, 256u * 1024);
        EXPECT_LT(from, content.size());
        if (c.touchedOnServer) {
            EXPECT_EQ(second.status, 200);
            EXPECT_EQ(second.bytes, std::to_string(content.size()));
        } else {
            EXPECT_EQ(second.status, 206);
            EXPECT_EQ(second.bytes, std::to_string(content.size() - from));
        }
    }
}

// A patch against nginx: only ranges of the new file, answered 206 over HTTP/2; stopped in the
// middle, the next pass keeps what arrived and asks only for the rest.
TEST_F(NginxPassTest, PatchAsksOnlyForChangedRangesAndGoesOnAfterAStop)
{
    const std::string path = "data/big.pak";
    const std::string old = test::randomBytes(std::size_t{4} << 20, 21);
    std::string release = old;
    release.replace(100000, 1024, test::randomBytes(1024, 22));
    release.replace(std::size_t{2} << 20, std::size_t{3} << 19,
                    test::randomBytes(std::size_t{3} << 19, 23));
    writeFile(root() / path, release);
    auto index = indexFile(pathToUtf8(root() / path));
    ASSERT_TRUE(index.ok());
    writeFile(root() / "index/big.vci", writeChunkIndex(*index));
    writeFile(path, old);
    auto nginx = startNginx(
        NginxServer::Options{.tls = true, .http2 = true, .rateLimit = std::size_t{2} << 20});
    ASSERT_TRUE(nginx->started()) << nginx->failure();
    serveList({{"files",
                {{{"name", path},
                  {"path", path},
                  {"url", nginx->baseUrl() + path},
                  {"sha256", digestOf(release)},
                  {"chunk_index", nginx->baseUrl() + "index/big.vci"}}}}});
    // What a patch from the old file asks for.
    writeFile("../old-copy", old);
    auto local = indexFile("../old-copy");
    ASSERT_TRUE(local.ok());
    const std::uint64_t planned = planDelta(*index, local->chunks).fetchBytes;
    EXPECT_LT(planned, release.size() / 2);

    std::stop_source stop;
    PassOptions options;
    options.stop = stop.get_token();
    const Status stopped = runPass(client, stopAfter(stop, std::uint64_t{1} << 20), options);

    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(stagingFilesIn("data"), (std::vector<std::string>{".patch"}));

    const Status resumed = runPass(client, {});

    ASSERT_TRUE(resumed.ok()) << resumed.error().text;
    EXPECT_TRUE(readFile(path) == release);
    EXPECT_TRUE(stagingFilesIn("data").empty());
    // Both passes asked only for ranges, answered 206 over HTTP/2. More than a MiB had arrived
    // when the first stopped: all of it but a partial chunk per range stays.
    std::uint64_t asked = 0;
    for (const auto& logged : fileRequests(*nginx)) {
        EXPECT_EQ(logged.protocol, "HTTP/2.0");
        EXPECT_EQ(logged.status, 206);
        ASSERT_TRUE(logged.range.starts_with("bytes=")) << logged.range;
        const std::size_t dash = logged.range.find('-');
        asked += std::stoull(logged.range.substr(dash + 1)) -
                 std::stoull(logged.range.substr(6, dash - 6)) + 1;
    }
    EXPECT_GT(asked, planned);
    EXPECT_LE(asked, 2 * planned - (std::uint64_t{1} << 19));
}

// A patch of edits spread through a pack asks for a range per edit, and for the records of the
// sub-chunks of most chunks: over HTTP/2 they all go over one connection with the index, however
// many there are, so that each round trip carries as many as the connection takes.
TEST_F(NginxPassTest, PatchOfSpreadEditsSendsItsRangesOverOneHttp2Connection)
{
    const std::string path = "data/big.pak";
    // An edit every 84 KiB: most chunks hold one, some none, as a release spreading small edits
    // leaves them.
    const std::string old = test::randomBytes(std::size_t{16} << 20, 31);
    const std::string release = test::overwriteEvenly(old, 200, 512, 32);
    writeFile(root() / path, release);
    auto index = indexFile(pathToUtf8(root() / path), {}, nullptr, WholeFileDigest::Compute,
                           publishedSubChunkParams);
    ASSERT_TRUE(index.ok());
    writeFile(root() / "index/big.vci", writeChunkIndex(*index));
    writeFile(path, old);
    auto nginx = startNginx(NginxServer::Options{.tls = true, .http2 = true});
    ASSERT_TRUE(nginx->started()) << nginx->failure();
    serveList({{"files",
                {{{"name", path},
                  {"path", path},
                  {"url", nginx->baseUrl() + path},
                  {"sha256", digestOf(release)},
                  {"size", release.size()},
                  {"chunk_index", nginx->baseUrl() + "index/big.vci"}}}}});

    const Status outcome = runPass(client, {});

    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_TRUE(readFile(path) == release);
    std::size_t ranges = 0;
    std::size_t indexParts = 0;
    std::set<std::string> connections;
    for (const auto& logged : nginx->accessLog()) {
        if (!logged.uri.starts_with("/data/") && !logged.uri.starts_with("/index/")) {
            continue;
        }
        EXPECT_EQ(logged.protocol, "HTTP/2.0") << logged.uri;
        EXPECT_EQ(logged.status, 206) << logged.uri << " " << logged.range;
        connections.insert(logged.connection);
        (logged.uri.starts_with("/data/") ? ranges : indexParts) += 1;
    }
    // Fewer ranges than edits only where neighbours were merged; never the whole file.
    EXPECT_GT(ranges, 150U);
    EXPECT_GE(indexParts, 2U);
    EXPECT_EQ(connections.size(), 1U);
}

} // namespace
} // namespace vorn
