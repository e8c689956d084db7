#include "core/launcher/config.h"
#include "core/net/http_client.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/staging/resume_record.h"
#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::digestOf;
using test::HttpServer;
using test::patternedBytes;
using test::readFile;
using test::writeFile;
using Reply = HttpServer::Reply;

class ResumeTest : public test::GameFolderTest {
protected:
    // Lists one file, "data/big.pak", fetched from `route` with the digest of `content`.
    void list(const std::string& route, const std::string& content)
    {
        serveList({{"files", {listEntry("big", target, route, content)}}});
    }

    Status runPass()
    {
        details.clear();
        return updateFiles(nullptr, nullptr,
                           [this](const TransferProgress& value) { details.push_back(value); });
    }

    // The last request's Range header for a route.
    std::optional<std::string> lastRange(const std::string& route) const
    {
        const auto requests = server.requests(route);
        return requests.empty() ? std::nullopt : requests.back().header("Range");
    }

    int lastStatus(const std::string& route) const
    {
        int status = 0;
        for (const auto& answer : server.answers()) {
            if (answer.target == route) {
                status = answer.status;
            }
        }
        return status;
    }

    const std::string target = "data/big.pak";
    const StagingNames names = stagingNamesFor(target);
    std::vector<TransferProgress> details;
};

TEST_F(ResumeTest, CutTransferContinuesAtTheNextPass)
{
    const std::string first = patternedBytes((3 << 20) + 123, 1);
    const std::string second = patternedBytes((3 << 20) + 77, 2);
    const std::size_t cutAt = (2 << 20) + 5;
    struct Case {
        std::string name;
        std::string listedAtFirst; // the content whose digest the first pass lists
        std::string route;         // of the second pass
        Reply reply;               // of the second pass
        std::string listed;        // the content whose digest the second pass lists
        bool rangeSent;
        int status;
    };
    const std::vector<Case> cases = {
        {"the server sends the rest", first, "/big", Reply::ranged(first, "\"v1\""), first, true,
         206},
        {"the server ignores ranges", first, "/big", Reply::text(first), first, true, 200},
        {"the file changed on the server", second, "/big", Reply::ranged(second, "\"v2\""), second,
         true, 200},
        {"the listed digest changed", first, "/big", Reply::ranged(second, "\"v2\""), second, false,
         200},
        {"the listed address changed", first, "/moved", Reply::ranged(first, "\"v1\""), first,
         false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        // The first pass gets the first part of `first` and loses the connection.
        Reply cut = Reply::ranged(first, "\"v1\"");
        cut.cutAfter = cutAt;
        server.route("/big", cut);
        list("/big", c.listedAtFirst);

        const auto cutPass = runPass();

        ASSERT_FALSE(cutPass.ok());
        EXPECT_TRUE(cutPass.error().text.starts_with("indirme hatası (big): yazma hatası: "))
            << cutPass.error().text;
        EXPECT_FALSE(fs::exists(target));
        ASSERT_TRUE(fs::is_regular_file(names.part));
        EXPECT_EQ(fs::file_size(names.part), cutAt);
        const auto record = readResumeRecord(names.record);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->path, target);
        EXPECT_EQ(record->url, server.url("/big"));
        EXPECT_EQ(record->sha256, digestOf(c.listedAtFirst));
        EXPECT_EQ(record->validator, "\"v1\"");
        EXPECT_EQ(record->bytes, cutAt);

        server.route(c.route, c.reply);
        list(c.route, c.listed);
        const int requestsBefore = server.requestCount(c.route);

        const auto error = runPass();

        ASSERT_TRUE(error.ok()) << error.error().text;
        EXPECT_TRUE(readFile(target) == c.listed);
        EXPECT_EQ(server.requestCount(c.route), requestsBefore + 1);
        EXPECT_EQ(lastStatus(c.route), c.status);
        if (c.rangeSent) {
            EXPECT_EQ(lastRange(c.route), "bytes=" + std::to_string(cutAt) + "-");
            EXPECT_EQ(server.requests(c.route).back().header("If-Range"), "\"v1\"");
        } else {
            EXPECT_EQ(lastRange(c.route), std::nullopt);
        }
        EXPECT_FALSE(fs::exists(names.part));
        EXPECT_FALSE(fs::exists(names.record));
        // The detail line counts the kept part from the first report on, when it was used.
        ASSERT_FALSE(details.empty());
        for (const TransferProgress& detail : details) {
            EXPECT_EQ(detail.total, c.listed.size());
            EXPECT_GE(detail.done, c.status == 206 ? cutAt : 0);
        }
        EXPECT_EQ(details.back().done, c.listed.size());
    }
}

// A pass killed in the middle of a big body leaves a record of at least its first MiB, so that the
// next start asks only for the rest: the record made as the body began is brought up to date
// once the first MiB is written, not only every 8 MiB. The server holds the body back after its
// first half while the record is looked at.
TEST_F(ResumeTest, RecordOfABigBodyHoldsItsFirstMiBOnceWritten)
{
    const std::string content = patternedBytes(std::size_t{6} << 20, 3);
    Reply held = Reply::ranged(content, "\"v1\"");
    held.stallAfterHalf = std::chrono::minutes(10);
    server.route("/big", held);
    serveList({{"files", {[&] {
                    nlohmann::json entry = listEntry("big", target, "/big", content);
                    entry["size"] = content.size();
                    return entry;
                }()}}});
    std::stop_source stop;
    PassOptions options;
    options.stop = stop.get_token();
    options.transferLimits.stall = std::chrono::minutes(10);
    std::optional<Status> status;
    std::thread pass([&] {
        net::HttpClient client;
        status = vorn::runPass(client, {}, options);
    });
    // What a kill would leave: the record as it is while the body is held back.
    std::uint64_t recorded = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recorded < (std::uint64_t{1} << 20) && std::chrono::steady_clock::now() < until) {
        if (const auto record = readResumeRecord(names.record)) {
            recorded = record->bytes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.request_stop();
    pass.join();
    EXPECT_GE(recorded, std::uint64_t{1} << 20);
    EXPECT_LE(recorded, content.size() / 2);
    ASSERT_TRUE(status && !status->ok());
}

// A failure at an earlier entry stops the transfers ahead: what they received, and a file that
// arrived whole before its turn, stay for the next pass, as they do when the window is closed.
TEST_F(ResumeTest, TransfersStoppedByAFailureElsewhereKeepWhatTheyHave)
{
    const std::string cutBody = patternedBytes(std::size_t{2} << 20, 4);
    const std::string wholeBody = patternedBytes((std::size_t{1} << 20) + 99, 5);
    Reply failing = Reply::withStatus(503, "Service Unavailable");
    // Answered once the later files have arrived or stalled halfway.
    failing.answerAfter = {"/whole", "/stalled"};
    server.route("/small", failing);
    server.route("/whole", Reply::ranged(wholeBody, "\"w1\""));
    Reply stalled = Reply::ranged(cutBody, "\"c1\"");
    stalled.stallAfterHalf = std::chrono::hours(1);
    server.route("/stalled", stalled);
    serveList({{"files",
                {listEntry("small", "data/small.pak", "/small", "small"),
                 listEntry("whole", "data/whole.pak", "/whole", wholeBody),
                 listEntry("stalled", "data/stalled.pak", "/stalled", cutBody)}}});

    const auto failed = runPass();

    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text,
              "indirme hatası (small): sunucu hatası: 503 Service Unavailable");
    EXPECT_FALSE(fs::exists("data/whole.pak"));
    EXPECT_FALSE(fs::exists("data/stalled.pak"));

    server.route("/small", Reply::text("small"));
    server.route("/stalled", Reply::ranged(cutBody, "\"c1\""));
    const int wholeRequests = server.requestCount("/whole");

    const auto resumed = runPass();

    ASSERT_TRUE(resumed.ok()) << resumed.error().text;
    EXPECT_EQ(readFile("data/whole.pak"), wholeBody);
    EXPECT_EQ(readFile("data/stalled.pak"), cutBody);
    // The whole file is only confirmed (a 416 to the range after its end), the cut one resumed.
    EXPECT_EQ(server.requestCount("/whole"), wholeRequests + 1);
    EXPECT_EQ(lastRange("/whole"), "bytes=" + std::to_string(wholeBody.size()) + "-");
    EXPECT_EQ(lastStatus("/whole"), 416);
    ASSERT_TRUE(lastRange("/stalled").has_value());
    EXPECT_NE(*lastRange("/stalled"), "bytes=0-");
    EXPECT_EQ(lastStatus("/stalled"), 206);
}

TEST_F(ResumeTest, WholePartKeptBeforeItsInstallIsInstalledWithoutItsBody)
{
    // As a pass killed between the last byte and the rename leaves it.
    const std::string body = patternedBytes(1 << 20, 3);
    server.route("/big", Reply::ranged(body, "\"v1\""));
    list("/big", body);
    writeFile(names.part, body);
    writeFile(names.record, *formatResumeRecord({target, server.url("/big"), digestOf(body),
                                                 "\"v1\"", body.size()}));

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_TRUE(readFile(target) == body);
    EXPECT_EQ(lastRange("/big"), "bytes=" + std::to_string(body.size()) + "-");
    EXPECT_EQ(lastStatus("/big"), 416);
    EXPECT_FALSE(fs::exists(names.part));
    EXPECT_FALSE(fs::exists(names.record));
}

// Small files that arrived whole ahead of their turn have no record; after a kill their parts are
// of the listed size, and the next pass takes each with one ranged request and no body when the
// digest agrees. A part of the right size with other content is fetched again whole.
TEST_F(ResumeTest, SmallWholePartsWithoutARecordAreTakenWithoutTheirBodies)
{
    struct Case {
        std::string name;
        std::string part;
        int status; // of the last answer
    };
    const std::string body = patternedBytes(4096, 4);
    const std::vector<Case> cases = {
        {"the file itself", body, 416},
        {"other content of the same size", patternedBytes(4096, 5), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(target, ignored);
        server.route("/big", Reply::ranged(body, "\"v1\""));
        nlohmann::json entry = listEntry("big", target, "/big", body);
        entry["size"] = body.size();
        serveList({{"files", {entry}}});
        writeFile(names.part, c.part);
        const std::size_t seen = server.requests("/big").size();

        const auto error = runPass();

        ASSERT_TRUE(error.ok()) << error.error().text;
        EXPECT_TRUE(readFile(target) == body);
        ASSERT_GT(server.requests("/big").size(), seen);
        EXPECT_EQ(server.requests("/big")[seen].header("Range"),
                  "bytes=" + std::to_string(body.size()) + "-");
        EXPECT_EQ(lastStatus("/big"), c.status);
        EXPECT_FALSE(fs::exists(names.part));
    }
}

TEST_F(ResumeTest, RecordsAreReadStrictly)
{
    const std::string body = patternedBytes((2 << 20) + 9, 4);
    const std::string kept = body.substr(0, 1 << 20);
    writeFile("../outside.resume", "");
    server.route("/big", Reply::ranged(body, "\"v1\""));
    list("/big", body);
    const ResumeRecord valid{target, server.url("/big"), digestOf(body), "\"v1\"", kept.size()};
    const std::string validText = *formatResumeRecord(valid);
    auto with = [&](auto change) {
        ResumeRecord record = valid;
        change(record);
        auto text = formatResumeRecord(record);
        EXPECT_TRUE(text.has_value());
        return text.value_or("");
    };
    struct Case {
        std::string name;
        std::string record;
        std::optional<std::string> range; // sent by the pass
    };
    const std::vector<Case> cases = {
        {"a valid record", validText, "bytes=1048576-"},
        {"a record behind its part", with([](ResumeRecord& r) { r.bytes = 1000; }), "bytes=1000-"},
        {"garbage", "garbage\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"too long", validText + std::string(maxResumeRecordSize, 'x'), std::nullopt},
        {"another path", with([](ResumeRecord& r) { r.path = "../outside.pak"; }), std::nullopt},
        {"more bytes than the part", with([](ResumeRecord& r) { r.bytes = 2 << 20; }),
         std::nullopt},
        {"no bytes", with([](ResumeRecord& r) { r.bytes = 0; }), std::nullopt},
        {"another version", "vorn-resume 2" + validText.substr(validText.find('\n')), std::nullopt},
        {"a carriage return", std::string(validText).insert(validText.size() - 1, "\r"),
         std::nullopt},
        {"a line too many", validText + "extra 1\n", std::nullopt},
        {"a short count", validText.substr(0, validText.rfind("bytes ")) + "bytes 1048576\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        writeFile(names.part, kept);
        writeFile(names.record, c.record);
        const int before = server.requestCount("/big");

        const auto error = runPass();

        ASSERT_TRUE(error.ok()) << error.error().text;
        EXPECT_TRUE(readFile(target) == body);
        EXPECT_EQ(server.requestCount("/big"), before + 1);
        EXPECT_EQ(lastRange("/big"), c.range);
        EXPECT_FALSE(fs::exists(names.part));
        EXPECT_FALSE(fs::exists(names.record));
    }
    EXPECT_FALSE(fs::exists("../outside.pak"));
    EXPECT_EQ(readFile("../outside.resume"), "");
}

TEST_F(ResumeTest, RecordThatIsALinkIsNotFollowed)
{
#ifdef _WIN32
    GTEST_SKIP() << test::noSymbolicLinks;
#endif
    const std::string body = patternedBytes((2 << 20) + 9, 5);
    server.route("/big", Reply::ranged(body, "\"v1\""));
    list("/big", body);
    const std::string outside = *formatResumeRecord(
        {target, server.url("/big"), digestOf(body), "\"v1\"", std::uint64_t{1} << 20});
    writeFile("../outside.resume", outside);
    writeFile(names.part, body.substr(0, 1 << 20));
    fs::create_symlink(fs::absolute("../outside.resume"), names.record);

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_TRUE(readFile(target) == body);
    EXPECT_EQ(lastRange("/big"), std::nullopt);
    EXPECT_EQ(readFile("../outside.resume"), outside);
    EXPECT_FALSE(fs::exists(names.part));
}

TEST_F(ResumeTest, StagingFilesThatNoEntryNeedsGo)
{
    const std::string body = "current content";
    writeFile(target, body);
    server.route("/big", Reply::text(body));
    list("/big", body);
    struct Case {
        std::string path;
        bool removed;
    };
    const std::vector<Case> cases = {
        // The listed file's own, no longer needed once it is current.
        {names.part.string(), true},
        {names.record.string(), true},
        // No listed file's.
        {"data/.vorn-0123456789ab.resume", true},
        {"data/.vorn-0123456789ab.part", true},
        // Not named as staging files are, or in a folder with no listed file.
        {"data/.vorn-0123456789ab.resume.old", false},
#ifndef _WIN32
        // Windows ignores letter case in names: there this is the row above's file.
        {"data/.vorn-0123456789AB.resume", false},
#endif
        {"other/.vorn-0123456789ab.resume", false},
    };
    for (const Case& c : cases) {
        writeFile(c.path, "left behind");
    }

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fs::exists(c.path), !c.removed);
    }
    EXPECT_EQ(readFile(target), body);
    EXPECT_EQ(server.requestCount("/big"), 0);
}

// A listed file named like a staging file is a leftover to the clean-up, which removes it before
// any file is looked at: it is fetched again, never taken for current by a digest made before the
// clean-up, however early in the list it stands and however many files are hashed ahead.
TEST_F(ResumeTest, AListedFileNamedLikeAStagingFileIsLookedAtAfterTheCleanUp)
{
    const std::string odd = "data/.vorn-0123456789ab.part";
    const std::string body = "listed under a staging name";
    writeFile(odd, body);
    server.route("/odd", Reply::text(body));
    nlohmann::json files = nlohmann::json::array({listEntry("odd", odd, "/odd", body)});
    // Many current files after it, so that hashing starts well before the clean-up.
    for (int i = 0; i < 400; ++i) {
        const std::string path = "data/f" + std::to_string(i);
        writeFile(path, path);
        files.push_back(listEntry(path, path, "/f", path));
    }
    serveList({{"files", files}});

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(server.requestCount("/odd"), 1);
    EXPECT_EQ(readFile(odd), body);
    EXPECT_EQ(server.requestCount("/f"), 0);
}

// Two entries reach one folder, one through a link to it: the cut part of the entry named through
// the real folder is still claimed when the clean-up looks at the folder through the link.
TEST_F(ResumeTest, PartClaimedThroughALinkedFolderIsKept)
{
#ifdef _WIN32
    GTEST_SKIP() << test::noSymbolicLinks;
#endif
    fs::create_directory("real");
    fs::create_directory_symlink("real", "link");
    const std::string body = patternedBytes((2 << 20) + 11, 3);
    const std::size_t cutAt = (1 << 20) + 3;
    Reply cut = Reply::ranged(body, "\"r1\"");
    cut.cutAfter = cutAt;
    server.route("/a", cut);
    server.route("/b", Reply::text("b"));
    serveList(
        {{"files",
          {listEntry("a", "real/a.pak", "/a", body), listEntry("b", "link/b.pak", "/b", "b")}}});
    ASSERT_FALSE(runPass().ok());
    ASSERT_EQ(fs::file_size(stagingNamesFor("real/a.pak").part), cutAt);

    server.route("/a", Reply::ranged(body, "\"r1\""));
    const Status outcome = runPass();

    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_EQ(lastRange("/a"), "bytes=" + std::to_string(cutAt) + "-");
    EXPECT_TRUE(readFile("real/a.pak") == body);
    EXPECT_EQ(readFile("real/b.pak"), "b");
}

// Something that is not a staging file stands at a staging name: it is moved out of the way (a
// folder, with what it holds) or removed (a link, never what it leads to), so the transfer keeps
// its own names and a cut can be resumed.
TEST_F(ResumeTest, FolderOrLinkAtAStagingNameDoesNotDisableResume)
{
    const std::string body = patternedBytes((2 << 20) + 5, 4);
    const std::size_t cutAt = (1 << 20) + 9;
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::function<void()> check;
    };
    std::vector<Case> cases = {
        {"a folder at the part's name", [&] { writeFile(names.part / "inner.txt", "kept"); },
         [&] {
             bool found = false;
             for (const auto& item : fs::directory_iterator("data")) {
                 const std::string name = item.path().filename().string();
                 if (name.ends_with(".aside")) {
                     found = readFile(item.path() / "inner.txt") == "kept";
                 }
             }
             EXPECT_TRUE(found) << "the folder was not kept aside";
         }},
        {"a folder at the record's name", [&] { fs::create_directories(names.record); }, [] {}},
    };
#ifndef _WIN32
    cases.push_back({"a link at the part's name",
                     [&] {
                         writeFile("../outside.txt", "outside");
                         fs::create_symlink(fs::absolute("../outside.txt"), names.part);
                     },
                     [] { EXPECT_EQ(readFile("../outside.txt"), "outside"); }});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        fs::create_directories("data");
        c.plant();
        Reply cut = Reply::ranged(body, "\"s1\"");
        cut.cutAfter = cutAt;
        server.route("/big", cut);
        list("/big", body);
        ASSERT_FALSE(runPass().ok());

        server.route("/big", Reply::ranged(body, "\"s1\""));
        const Status outcome = runPass();

        ASSERT_TRUE(outcome.ok()) << outcome.error().text;
        EXPECT_EQ(lastRange("/big"), "bytes=" + std::to_string(cutAt) + "-");
        EXPECT_TRUE(readFile(target) == body);
        c.check();
    }
}

// A server that sends neither ETag nor Last-Modified (a plain lighttpd): a cut transfer goes on
// with a plain Range, and should the joined file fail its digest, it is fetched whole once in the
// same pass.
TEST_F(ResumeTest, ServerWithoutValidatorsIsResumedWithAPlainRange)
{
    const std::string body = patternedBytes((2 << 20) + 21, 5);
    const std::size_t cutAt = (1 << 20) + 1;
    for (const bool spoiled : {false, true}) {
        SCOPED_TRACE(spoiled ? "the kept part was spoiled" : "the kept part is good");
        fs::remove_all("data");
        Reply plain = Reply::text(body);
        plain.ranges = true;
        Reply cut = plain;
        cut.cutAfter = cutAt;
        server.route("/big", cut);
        list("/big", body);
        ASSERT_FALSE(runPass().ok());
        ASSERT_EQ(fs::file_size(names.part), cutAt);
        ASSERT_TRUE(readResumeRecord(names.record).has_value());
        if (spoiled) {
            std::string part = readFile(names.part);
            part[10] ^= 1;
            writeFile(names.part, part);
        }
        const int before = server.requestCount("/big");

        server.route("/big", plain);
        const Status outcome = runPass();

        ASSERT_TRUE(outcome.ok()) << outcome.error().text;
        EXPECT_TRUE(readFile(target) == body);
        const auto requests = server.requests("/big");
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(before + (spoiled ? 2 : 1)));
        EXPECT_EQ(requests[before].header("Range"), "bytes=" + std::to_string(cutAt) + "-");
        EXPECT_EQ(requests[before].header("If-Range"), std::nullopt);
        if (spoiled) {
            EXPECT_EQ(requests.back().header("Range"), std::nullopt);
        }
    }
}

} // namespace
} // namespace vorn
