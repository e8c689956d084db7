#include "core/net/http_client.h"
#include "core/updater/fetch/segmented_fetch.h"
#include "core/updater/pass/pass_options.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/staging/resume_record.h"
#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::patternedBytes;
using test::readFile;
using Reply = HttpServer::Reply;
using Range = std::pair<std::uint64_t, std::uint64_t>; // first, one past the last

// A big file listed with its size under the fixture's server ("/release/"), with two mirrors
// that serve the same tree under their own "/copy/".
class SegmentedPassTest : public test::GameFolderTest {
protected:
    const std::string content = patternedBytes(segmentedFileSize + (4 << 20) + 12345, 21);

    void SetUp() override
    {
        GameFolderTest::SetUp();
        nlohmann::json entry = listEntry("big.pak", "data/big.pak", "/release/big.pak", content);
        entry["size"] = content.size();
        serveList(nlohmann::json{{"base_url", server.url("/release/")},
                                 {"mirrors", {first.url("/copy/"), second.url("/copy/")}},
                                 {"files", {entry}}});
        serveEverywhere(content);
    }

    void serveEverywhere(const std::string& body)
    {
        server.route("/release/big.pak", Reply::ranged(body, "\"base\""));
        first.route("/copy/big.pak", Reply::ranged(body, "\"first\""));
        second.route("/copy/big.pak", Reply::ranged(body, "\"second\""));
    }

    // Every request a server had for the file; each must ask for one range of it, nothing more.
    static std::vector<Range> rangesAsked(const HttpServer& from, const std::string& path,
                                          std::uint64_t size)
    {
        static const std::regex single("bytes=([0-9]+)-([0-9]+)");
        std::vector<Range> ranges;
        for (const auto& request : from.requests(path)) {
            const auto header = request.header("Range");
            std::smatch match;
            EXPECT_TRUE(header && std::regex_match(*header, match, single))
                << header.value_or("no Range");
            EXPECT_FALSE(request.header("If-Range").has_value());
            if (match.empty()) {
                continue;
            }
            const std::uint64_t firstByte = std::stoull(match[1]);
            const std::uint64_t lastByte = std::stoull(match[2]);
            EXPECT_LE(firstByte, lastByte);
            EXPECT_LT(lastByte, size);
            ranges.emplace_back(firstByte, lastByte + 1);
        }
        return ranges;
    }

    HttpServer first;
    HttpServer second;
};

// Three servers are asked at once, each for single ranges, which together cover the file.
TEST_F(SegmentedPassTest, BigFileComesFromEveryServerInRanges)
{
    const Status status = updateFiles({}, {});

    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(readFile("data/big.pak"), content);
    std::vector<Range> all;
    for (const auto& [from, path] :
         {std::pair<const HttpServer*, std::string>{&server, "/release/big.pak"},
          {&first, "/copy/big.pak"},
          {&second, "/copy/big.pak"}}) {
        const auto ranges = rangesAsked(*from, path, content.size());
        EXPECT_FALSE(ranges.empty()) << path;
        all.insert(all.end(), ranges.begin(), ranges.end());
    }
    std::sort(all.begin(), all.end());
    std::uint64_t covered = 0;
    for (const auto& [firstByte, end] : all) {
        EXPECT_LE(firstByte, covered) << "a gap before " << firstByte;
        covered = std::max(covered, end);
    }
    EXPECT_EQ(covered, content.size());
    EXPECT_FALSE(fs::exists(stagingNamesFor("data/big.pak").part));
    EXPECT_FALSE(fs::exists(stagingNamesFor("data/big.pak").record));
}

// Whatever one mirror does wrong, the file ends right and the pass succeeds: a server that fails
// drops out and is asked no more (one that never answers, or answers a range with the whole
// file, too), and a wrong copy hands the file to one server at a time, the list's own first.
TEST_F(SegmentedPassTest, FailingMirrorDropsOutAndTheFileEndsRight)
{
    struct Case {
        const char* name;
        Reply reply;                // the second mirror's
        std::optional<int> asked;   // how often it is asked, when that is known
        bool fromOneServer = false; // the list's own server sends the whole file at last
    };
    Reply cut = Reply::ranged(content, "\"second\"");
    cut.cutAfter = 300000;
    Reply silent = Reply::ranged(content, "\"second\"");
    silent.delay = std::chrono::hours(1);
    const Case cases[] = {
        {"cut in the middle", cut, 1},
        {"503", Reply::withStatus(503, "Service Unavailable"), 1},
        {"a file of another size", Reply::ranged(content + "x", "\"second\""), 1},
        // Its piece is taken over whole: the pass does not wait for it.
        {"never answers", silent, 1},
        {"a corrupt copy", Reply::ranged(patternedBytes(content.size(), 99), "\"second\""),
         std::nullopt, true},
        {"no ranges", Reply::text(content), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        serveEverywhere(content);
        second.route("/copy/big.pak", c.reply);
        const int before = second.requestCount("/copy/big.pak");
        const int baseBefore = server.requestCount("/release/big.pak");

        const Status status = updateFiles({}, {});

        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_EQ(readFile("data/big.pak"), content);
        EXPECT_FALSE(fs::exists(stagingNamesFor("data/big.pak").part));
        if (c.asked) {
            EXPECT_EQ(second.requestCount("/copy/big.pak") - before, *c.asked);
        }
        if (c.fromOneServer) {
            const auto asked = server.requests("/release/big.pak");
            ASSERT_GT(static_cast<int>(asked.size()), baseBefore + 1);
            EXPECT_FALSE(asked.back().header("Range").has_value());
        }
    }
}

// A pass whose servers all failed keeps what arrived from the file's start with a record; the
// next pass asks only for the rest.
TEST_F(SegmentedPassTest, CutTransferIsResumedByTheNextPass)
{
    const std::size_t cutAt = 300000;
    Reply cut = Reply::ranged(content, "\"base\"");
    cut.cutAfter = cutAt;
    server.route("/release/big.pak", cut);
    first.route("/copy/big.pak", Reply::withStatus(503, "Service Unavailable"));
    second.route("/copy/big.pak", Reply::withStatus(503, "Service Unavailable"));

    const Status failed = updateFiles({}, {});

    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().text.starts_with("indirme hatası (big.pak): yazma hatası: "))
        << failed.error().text;
    const auto names = stagingNamesFor("data/big.pak");
    const auto record = readResumeRecord(names.record);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->bytes, cutAt);
    EXPECT_EQ(record->validator, "");

    serveEverywhere(content);
    const int baseBefore = server.requestCount("/release/big.pak");
    const int firstBefore = first.requestCount("/copy/big.pak");
    const int secondBefore = second.requestCount("/copy/big.pak");
    const Status resumed = updateFiles({}, {});

    ASSERT_TRUE(resumed.ok()) << resumed.error().text;
    EXPECT_EQ(readFile("data/big.pak"), content);
    std::vector<Range> asked;
    for (const auto& [from, path, skip] :
         {std::tuple<const HttpServer*, std::string, int>{&server, "/release/big.pak", baseBefore},
          {&first, "/copy/big.pak", firstBefore},
          {&second, "/copy/big.pak", secondBefore}}) {
        const auto ranges = rangesAsked(*from, path, content.size());
        asked.insert(asked.end(), ranges.begin() + skip, ranges.end());
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(std::min_element(asked.begin(), asked.end())->first, cutAt);
    EXPECT_FALSE(fs::exists(names.part));
}

// A pass stopped in the middle of a piece at the file's start keeps what arrived of it, with its
// record; the next pass asks for nothing before it.
TEST_F(SegmentedPassTest, StoppedTransferKeepsTheFilesStartForTheNextPass)
{
    Reply stalls = Reply::ranged(content, "\"base\"");
    stalls.stallAfterHalf = std::chrono::hours(1);
    server.route("/release/big.pak", stalls);
    first.route("/copy/big.pak", Reply::withStatus(503, "Service Unavailable"));
    second.route("/copy/big.pak", Reply::withStatus(503, "Service Unavailable"));
    std::stop_source stop;
    PassOptions options;
    options.stop = stop.get_token();
    net::HttpClient client;

    const Status stopped = runPass(
        client,
        [&](const PassEvent& event) {
            if (event.kind == PassEvent::Kind::Transfer && event.done > 0) {
                stop.request_stop();
            }
        },
        options);

    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().text, passStoppedText);
    const auto names = stagingNamesFor("data/big.pak");
    const auto record = readResumeRecord(names.record);
    ASSERT_TRUE(record.has_value());
    ASSERT_GT(record->bytes, 0U);
    ASSERT_LT(record->bytes, content.size());
    EXPECT_EQ(readFile(names.part).substr(0, record->bytes), content.substr(0, record->bytes));

    serveEverywhere(content);
    const int baseBefore = server.requestCount("/release/big.pak");
    const Status resumed = updateFiles({}, {});

    ASSERT_TRUE(resumed.ok()) << resumed.error().text;
    EXPECT_EQ(readFile("data/big.pak"), content);
    const auto ranges = rangesAsked(server, "/release/big.pak", content.size());
    ASSERT_GT(static_cast<int>(ranges.size()), baseBefore);
    EXPECT_EQ(ranges[static_cast<std::size_t>(baseBefore)].first, record->bytes);
}

} // namespace
} // namespace vorn
