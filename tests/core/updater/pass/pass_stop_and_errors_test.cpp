/*
 * Runs passes that are cut short or fail, and checks the error they return and what they leave in
 * the game folder. The list and the files are routes on the fixture's server, and these have to be
 * in place before runPass is called. A stop travels through a stop_source whose token sits in
 * PassOptions, requested either before the pass or from inside its observer. Silent and slow
 * servers are met with transfer limits of one second, so a pass that would otherwise wait on them
 * ends quickly with a Stalled error.
 */
#include "core/common/result.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using Reply = HttpServer::Reply;

using PassStopTest = test::GameFolderTest;

// The server sends half of the file and then nothing for far longer than any test runs: a pass
// that waited for it would never end.
TEST_F(PassStopTest, StopInAStalledTransferEndsThePassAndKeepsThePart)
{
    // Two MiB, so that the half the server sends is exactly 1 MiB, the amount the observer below
    // waits for.
    const std::string content(std::size_t{2} << 20, 'v');
    Reply stalled = Reply::text(content);
    stalled.ranges = true;
    stalled.headers.emplace_back("ETag", "\"v1\"");
    stalled.stallAfterHalf = std::chrono::hours(1);
    server.route("/big", stalled);
    server.route("/next", Reply::text("next"));
    serveList({{"files",
                {listEntry("big", "data/big.pak", "/big", content),
                 listEntry("next", "data/next.pak", "/next", "next")}}});

    std::stop_source stop;
    PassOptions options;
    options.stop = stop.get_token();
    net::HttpClient client;
    const Status outcome = runPass(
        client,
        [&stop](const PassEvent& event) {
            // The comparison must include equality: the server falls silent at 1 MiB, so done
            // never goes beyond it and a plain greater-than would never request the stop.
            if (event.kind == PassEvent::Kind::Transfer && event.done >= (std::size_t{1} << 20)) {
                stop.request_stop();
            }
        },
        options);

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(outcome.error().text, passStoppedText);
    EXPECT_FALSE(fs::exists("data/big.pak"));
    // The stop ends the whole pass, not just the stalled transfer: the file listed after it is not
    // installed either, though its route would answer at once.
    EXPECT_FALSE(fs::exists("data/next.pak"));
    std::vector<std::string> kept;
    for (const auto& item : fs::directory_iterator("data")) {
        kept.push_back(item.path().extension().string());
        if (item.path().extension() == ".part") {
            // What had arrived must be on disk in full, not lost in a buffer when the transfer was
            // cut off.
            EXPECT_GE(fs::file_size(item.path()), std::size_t{1} << 20);
        }
    }
    // directory_iterator gives entries in no particular order, so the extensions are sorted before
    // they are compared.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{".part", ".resume"}));
}

TEST_F(PassStopTest, StopBeforeThePassStartsFetchesNothing)
{
    serveList({{"files", {listEntry("a", "a.pak", "/a", "a")}}});
    server.route("/a", Reply::text("a"));
    std::stop_source stop;
    // Requested before runPass is called, so the token already reports a stop when the pass first
    // looks at it.
    stop.request_stop();
    PassOptions options;
    options.stop = stop.get_token();
    net::HttpClient client;

    const Status outcome = runPass(client, {}, options);

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(server.requestCount("/a"), 0);
    EXPECT_FALSE(fs::exists("a.pak"));
}

TEST_F(PassStopTest, EachFailureCarriesItsKind)
{
    struct Case {
        std::string name;
        // Run inside the loop rather than while the table is built, because the cases share the
        // list route and the name a.pak, and each needs its own set-up just before its pass.
        std::function<void()> arrange; // serves the list and the file
        ErrorKind kind;
        std::string text; // the start of the error's text
    };
    const std::string content = "listed content";
    // The listed digest is that of `content` whatever the URL serves, so a route with other bytes
    // gives a digest mismatch.
    const auto listA = [&](const std::string& url) {
        serveList({{"files",
                    {{{"name", "a"},
                      {"path", "a.pak"},
                      {"url", url},
                      {"sha256", test::digestOf(content)}}}}});
    };
    const std::vector<Case> cases = {
        {"status", [&] { listA(server.url("/missing")); }, ErrorKind::HttpStatus,
         "indirme hatası (a): sunucu hatası: 404"},
        {"digest",
         [&] {
             server.route("/other", Reply::text("other content"));
             listA(server.url("/other"));
         },
         ErrorKind::DigestMismatch, "indirme hatası (a): indirilen dosyanın SHA-256"},
        {"network", [&] { listA("http://127.0.0.1:1/a"); }, ErrorKind::Network,
         "indirme hatası (a): indirme hatası: "},
        {"disk",
         [&] {
             server.route("/a", Reply::text(content));
             listA(server.url("/a"));
             // The served bytes match the listed digest, so it is the folder standing at the
             // target's name that makes this case fail.
             fs::create_directory("a.pak");
         },
         ErrorKind::Disk, "indirme hatası (a): dosya oluşturulamadı: "},
        {"list", [&] { serveList(std::string("<html>")); }, ErrorKind::List,
         "filelist JSON hatası: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The disk case leaves a folder at this name, hence remove_all; the error_code overload
        // keeps a failed removal from throwing.
        fs::remove_all("a.pak", ignored);
        c.arrange();
        net::HttpClient client;

        const Status outcome = runPass(client, {});

        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().kind, c.kind);
        // Only the start is compared, since some messages go on with details that vary, such as
        // the system's own reason.
        EXPECT_TRUE(outcome.error().text.starts_with(c.text)) << outcome.error().text;
    }
}

// A server that stops sending, or trickles, ends the pass as a network failure, for the list as
// for a file: the list's body is not read as far as it came.
TEST_F(PassStopTest, StalledOrTricklingServerEndsThePass)
{
    const std::string content(std::size_t{64} * 1024, 'c');
    // About 400 bytes a second for far longer than any test runs.
    const auto trickling = [](const std::string& body) {
        Reply reply = Reply::text(body);
        // For 64 KiB this gives 65536 / 40 = 1638 pieces of about 40 bytes, ten a second: data
        // keeps coming, but below the 1000 bytes a second set as minimum further down.
        reply.tricklePieces = static_cast<int>(body.size() / 40);
        reply.trickleInterval = std::chrono::milliseconds(100);
        return reply;
    };
    const auto stalling = [](const std::string& body) {
        Reply reply = Reply::text(body);
        reply.stallAfterHalf = std::chrono::hours(1);
        return reply;
    };
    const std::string listed =
        nlohmann::json{{"files", {listEntry("a", "a.pak", "/a", content)}}}.dump();
    // The list's first value ends in the second half of its body.
    const std::string list = std::string(std::size_t{64} * 1024, ' ') + listed;
    struct Case {
        std::string name;
        Reply listReply;
        Reply fileReply;
        std::string text;
    };
    // Both messages quote the limits set in `options` below, so the numbers have to change
    // together. The first is for data that comes too slowly, the second for none at all.
    const std::string tooSlow =
        "Operation too slow: less than 1000 bytes/sec received over 1 seconds";
    const std::string silent = "Operation timed out: no data received for 1 seconds";
    const std::vector<Case> cases = {
        {"list trickles", trickling(list), Reply::text(content), "filelist alınamadı: " + tooSlow},
        {"list stalls", stalling(list), Reply::text(content), "filelist alınamadı: " + silent},
        {"file trickles", Reply::text(list), trickling(content),
         "indirme hatası (a): yazma hatası: " + tooSlow},
        {"file stalls", Reply::text(list), stalling(content),
         "indirme hatası (a): yazma hatası: " + silent},
    };
    PassOptions options;
    options.transferLimits.stall = std::chrono::seconds(1);
    options.transferLimits.minimumSpeed = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Routed directly instead of through serveList, because the list's own reply has to
        // trickle or stall in two of the cases.
        server.route("/filelist.json", c.listReply);
        server.route("/a", c.fileReply);
        net::HttpClient client;

        const Status outcome = runPass(client, {}, options);

        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().kind, ErrorKind::Stalled);
        EXPECT_EQ(outcome.error().text, c.text);
        EXPECT_FALSE(fs::exists("a.pak"));
    }

    // A list whose first value is whole before the stall is read as far as it came.
    server.route("/filelist.json", stalling(listed + std::string(listed.size() + 10, ' ')));
    // With a document of L bytes, the list routed above is 2L + 10 bytes long, so its first half,
    // L + 5 bytes, holds the whole document and only padding is held back.
    server.route("/a", Reply::text(content));
    net::HttpClient client;
    const Status outcome = runPass(client, {}, options);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_EQ(test::readFile("a.pak"), content);
}

} // namespace
} // namespace vorn
