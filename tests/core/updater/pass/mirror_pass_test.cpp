#include "core/launcher/config.h"
#include "core/net/http_client.h"
#include "core/updater/list/list_signature.h"
#include "core/updater/pass/pass_options.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

// A list published under the fixture's server ("/release/") with two mirrors that serve the same
// tree under their own "/copy/".
class MirrorPassTest : public test::GameFolderTest {
protected:
    nlohmann::json entry(const std::string& name, const std::string& content) const
    {
        return listEntry(name, "data/" + name, "/release/" + name, content);
    }

    void serveMirroredList(const std::vector<nlohmann::json>& files, const std::string& base)
    {
        serveList(nlohmann::json{{"base_url", base},
                                 {"mirrors", {first.url("/copy/"), second.url("/copy/")}},
                                 {"files", files}});
    }

    // Every server serves every file whole and right, unless a case says otherwise.
    void serveEverywhere(const std::string& name, const std::string& content)
    {
        server.route("/release/" + name, Reply::ranged(content, "\"base\""));
        first.route("/copy/" + name, Reply::ranged(content, "\"first\""));
        second.route("/copy/" + name, Reply::ranged(content, "\"second\""));
    }

    HttpServer first;
    HttpServer second;
};

// Whatever one server does wrong, the file comes from another and the pass ends with every file
// right, with no failure for the player.
TEST_F(MirrorPassTest, FailedServerHandsTheFileToAnother)
{
    const std::string content = patternedBytes((2 << 20) + 321, 7);
    struct Case {
        const char* name;
        Reply base;                            // the list's own server's answer for the file
        std::optional<Reply> first;            // the first mirror's, when not the right file
        std::optional<std::string> firstRange; // the Range the first mirror is asked with
    };
    Reply cut = Reply::ranged(content, "\"base\"");
    cut.cutAfter = (1 << 20) + 17;
    const Case cases[] = {
        {"503 for a while", Reply::withStatus(503, "Service Unavailable"), std::nullopt,
         std::nullopt},
        {"429", Reply::withStatus(429, "Too Many Requests"), std::nullopt, std::nullopt},
        {"404 on one mirror", Reply::withStatus(404, "Not Found"), std::nullopt, std::nullopt},
        {"a corrupt copy", Reply::text(patternedBytes(content.size(), 8)), std::nullopt,
         std::nullopt},
        {"a copy of another size", Reply::text(content + "x"), std::nullopt, std::nullopt},
        {"an empty body", Reply::text(""), std::nullopt, std::nullopt},
        {"cut in the middle: resumed on the mirror", cut, std::nullopt,
         "bytes=" + std::to_string((1 << 20) + 17) + "-"},
        {"two servers fail, the third serves", Reply::withStatus(500, "Internal Server Error"),
         Reply::text(patternedBytes(content.size(), 9)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        serveEverywhere("big.pak", content);
        server.route("/release/big.pak", c.base);
        if (c.first) {
            first.route("/copy/big.pak", *c.first);
        }
        serveMirroredList({entry("big.pak", content)}, server.url("/release"));
        const int firstAsked = first.requestCount("/copy/big.pak");

        const Status status = updateFiles({}, {});

        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_EQ(readFile("data/big.pak"), content);
        const auto asked = first.requests("/copy/big.pak");
        ASSERT_EQ(asked.size(), static_cast<std::size_t>(firstAsked + 1));
        EXPECT_EQ(asked.back().header("Range"), c.firstRange);
        // A range asked of another server carries no validator of the first one's.
        EXPECT_FALSE(asked.back().header("If-Range").has_value());
        EXPECT_FALSE(fs::exists(stagingNamesFor("data/big.pak").part));
    }
}

// A server that stops sending, or sends too slowly, hands the rest of the file to a mirror,
// which is asked for it from where the transfer stopped.
TEST_F(MirrorPassTest, StalledOrSlowServerHandsTheRestToAMirror)
{
    const std::string content = patternedBytes(std::size_t{64} * 1024, 5);
    Reply stalled = Reply::ranged(content, "\"base\"");
    stalled.stallAfterHalf = std::chrono::hours(1);
    Reply trickling = Reply::ranged(content, "\"base\"");
    trickling.tricklePieces = static_cast<int>(content.size() / 40);
    trickling.trickleInterval = std::chrono::milliseconds(100);
    const Reply cases[] = {stalled, trickling};
    PassOptions options;
    options.transferLimits.stall = std::chrono::seconds(1);
    options.transferLimits.minimumSpeed = 1000;
    for (const Reply& base : cases) {
        SCOPED_TRACE(base.tricklePieces > 0 ? "trickling" : "stalled");
        fs::remove_all("data");
        serveEverywhere("big.pak", content);
        server.route("/release/big.pak", base);
        serveMirroredList({entry("big.pak", content)}, server.url("/release/"));
        net::HttpClient client;

        const Status status = runPass(client, {}, options);

        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_EQ(readFile("data/big.pak"), content);
        const auto asked = first.requests("/copy/big.pak");
        ASSERT_FALSE(asked.empty());
        const auto range = asked.back().header("Range");
        ASSERT_TRUE(range.has_value());
        EXPECT_TRUE(range->starts_with("bytes=")) << *range;
        EXPECT_NE(*range, "bytes=0-");
    }
}

// A part that a mirror sent before its transfer was cut is resumed by the next pass from the
// list's own server with a plain Range: the mirror's validator would never match there.
TEST_F(MirrorPassTest, PartFromAMirrorIsResumedAtTheNextPass)
{
    const std::string content = patternedBytes((2 << 20) + 77, 4);
    const std::size_t cutAt = (1 << 20) + 5;
    serveEverywhere("big.pak", content);
    server.route("/release/big.pak", Reply::withStatus(503, "Service Unavailable"));
    Reply cut = Reply::ranged(content, "\"first\"");
    cut.cutAfter = cutAt;
    first.route("/copy/big.pak", cut);
    second.route("/copy/big.pak", Reply::withStatus(503, "Service Unavailable"));
    serveMirroredList({entry("big.pak", content)}, server.url("/release/"));
    ASSERT_FALSE(updateFiles({}, {}).ok());
    ASSERT_TRUE(fs::exists(stagingNamesFor("data/big.pak").part));

    server.route("/release/big.pak", Reply::ranged(content, "\"base\""));
    const Status status = updateFiles({}, {});

    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(readFile("data/big.pak"), content);
    const auto asked = server.requests("/release/big.pak");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().header("Range"), "bytes=" + std::to_string(cutAt) + "-");
    EXPECT_FALSE(asked.back().header("If-Range").has_value());
}

// A stopped server (nothing listens at its port), or one whose TLS certificate nobody trusts, is
// passed over for every file.
TEST_F(MirrorPassTest, StoppedOrUntrustedServerIsPassedOver)
{
    auto gone = std::make_unique<HttpServer>();
    const std::string goneBase = gone->url("/release/");
    gone.reset();
    HttpServer untrusted(HttpServer::Transport::Https);
    // The client trusts another server's certificate only, on every platform (Wine's system store
    // is not consulted).
    const HttpServer trusted(HttpServer::Transport::Https);
    net::HttpClient client;
    client.setCaFile(trusted.certificateFile());
    const std::vector<std::string> contents = {"alpha", patternedBytes(300000, 3), "gamma"};
    const std::vector<std::string> names = {"a.txt", "b.bin", "c.txt"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        serveEverywhere(names[i], contents[i]);
        untrusted.route("/release/" + names[i], Reply::text(contents[i]));
    }
    for (const std::string& base : {goneBase, untrusted.url("/release/")}) {
        SCOPED_TRACE(base);
        fs::remove_all("data");
        std::vector<nlohmann::json> files;
        for (std::size_t i = 0; i < names.size(); ++i) {
            files.push_back({{"name", names[i]},
                             {"path", "data/" + names[i]},
                             {"url", base + names[i]},
                             {"sha256", digestOf(contents[i])}});
        }
        serveMirroredList(files, base);

        const Status status = runPass(client, {}, {});

        ASSERT_TRUE(status.ok()) << status.error().text;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(readFile("data/" + names[i]), contents[i]) << names[i];
        }
    }
    EXPECT_EQ(untrusted.requestCount("/release/a.txt"), 0);
}

// Only when every server failed does the pass end, with the text of the first failure; an entry
// outside the list's base is asked only of its own address.
TEST_F(MirrorPassTest, EveryServerFailingEndsThePassWithTheFirstFailure)
{
    struct Case {
        const char* name;
        std::string url; // the entry's address
        std::string error;
        int mirrorRequests;
    };
    HttpServer elsewhere;
    elsewhere.route("/other/a.txt", Reply::withStatus(503, "Service Unavailable"));
    const Case cases[] = {
        {"below the base", server.url("/release/a.txt"),
         "indirme hatası (a.txt): sunucu hatası: 503 Service Unavailable", 1},
        {"outside the base", elsewhere.url("/other/a.txt"),
         "indirme hatası (a.txt): sunucu hatası: 503 Service Unavailable", 0},
    };
    server.route("/release/a.txt", Reply::withStatus(503, "Service Unavailable"));
    first.route("/copy/a.txt", Reply::withStatus(404, "Not Found"));
    second.route("/copy/a.txt", Reply::text("not the file"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("a.txt", "old");
        const int firstAsked = first.requestCount("/copy/a.txt");
        const int secondAsked = second.requestCount("/copy/a.txt");
        serveMirroredList(
            {{{"name", "a.txt"}, {"path", "a.txt"}, {"url", c.url}, {"sha256", digestOf("new")}}},
            server.url("/release/"));

        const Status status = updateFiles({}, {});

        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().text, c.error);
        EXPECT_EQ(readFile("a.txt"), "old");
        EXPECT_EQ(first.requestCount("/copy/a.txt") - firstAsked, c.mirrorRequests);
        EXPECT_EQ(second.requestCount("/copy/a.txt") - secondAsked, c.mirrorRequests);
    }
}

// The list comes from the first address that answers 200; when none does, the first address's
// answer counts as it always did (a list sent with 404 is used, no answer fails the pass).
TEST_F(MirrorPassTest, ListComesFromTheFirstAddressThatAnswers)
{
    auto gone = std::make_unique<HttpServer>();
    const std::string goneBase = gone->url("");
    gone.reset();
    server.route("/release/a.txt", Reply::text("new"));
    const std::string list = nlohmann::json{{"files",
                                             {{{"name", "a.txt"},
                                               {"path", "a.txt"},
                                               {"url", server.url("/release/a.txt")},
                                               {"sha256", digestOf("new")}}}}}
                                 .dump();
    Reply notFoundWithList = Reply::text(list);
    notFoundWithList.status = 404;
    notFoundWithList.reason = "Not Found";
    struct Case {
        const char* name;
        std::string firstBase;
        Reply second; // the second address's answer
        std::optional<Reply> third;
        std::string error; // empty: the pass succeeds
    };
    const Case cases[] = {
        {"first down, second answers", goneBase, Reply::text(list), std::nullopt, ""},
        {"first 503, second answers", first.url(""), Reply::text(list), std::nullopt, ""},
        {"first sends its list with 404, second answers", second.url("/404"), Reply::text(list),
         std::nullopt, ""},
        {"only the first's 404 carries a list", second.url("/404"),
         Reply::withStatus(503, "Service Unavailable"), Reply::text("<html>"), ""},
        {"none answers", goneBase, Reply::withStatus(503, "Service Unavailable"), std::nullopt,
         "filelist alınamadı: "},
    };
    first.route("/filelist.json", Reply::withStatus(503, "Service Unavailable"));
    second.route("/404/filelist.json", notFoundWithList);
    HttpServer third;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("a.txt", "old");
        server.route("/filelist.json", c.second);
        third.route("/filelist.json", c.third.value_or(Reply::withStatus(404, "Not Found")));
        configure([&](LauncherConfig& config) {
            config.Server.FilelistURL.clear();
            config.Server.BaseURL = c.firstBase;
            config.Server.BaseURL1 = server.url("/");
            config.Server.BaseURL2 = third.url("");
        });

        const Status status = updateFiles({}, {});

        if (c.error.empty()) {
            ASSERT_TRUE(status.ok()) << status.error().text;
            EXPECT_EQ(readFile("a.txt"), "new");
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_TRUE(status.error().text.starts_with(c.error)) << status.error().text;
            EXPECT_EQ(readFile("a.txt"), "old");
        }
    }
}

// The mirrors are part of the signed bytes: a list whose mirrors were changed is refused before
// any server it names is asked for a file.
TEST_F(MirrorPassTest, SignedListsMirrorsCannotBeChanged)
{
    auto keys = generateSigningKeys();
    ASSERT_TRUE(keys.ok()) << keys.error().text;
    configure(
        [&](LauncherConfig& config) { config.Server.FilelistPublicKey = keys->publicKeyBase64; });
    HttpServer evil;
    evil.route("/copy/a.txt", Reply::text("evil"));
    server.route("/release/a.txt", Reply::withStatus(503, "Service Unavailable"));
    first.route("/copy/a.txt", Reply::text("new"));
    const auto document = [&](const std::string& mirror) {
        return nlohmann::json{{"base_url", server.url("/release/")},
                              {"mirrors", {mirror}},
                              {"files",
                               {{{"name", "a.txt"},
                                 {"path", "a.txt"},
                                 {"url", server.url("/release/a.txt")},
                                 {"sha256", digestOf("new")}}}}}
            .dump();
    };
    const std::string signedList = document(first.url("/copy/"));
    auto signature = signList(signedList, keys->privateKeyPem);
    ASSERT_TRUE(signature.ok()) << signature.error().text;
    server.route("/filelist.json.sig", Reply::text(*signature + "\n"));

    writeFile("a.txt", "old");
    serveList(document(evil.url("/copy/")));
    const Status changed = updateFiles({}, {});
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().text, "filelist imzası geçersiz");
    EXPECT_EQ(readFile("a.txt"), "old");
    EXPECT_EQ(evil.requestCount("/copy/a.txt"), 0);

    serveList(signedList);
    const Status accepted = updateFiles({}, {});
    ASSERT_TRUE(accepted.ok()) << accepted.error().text;
    EXPECT_EQ(readFile("a.txt"), "new");
}

} // namespace
} // namespace vorn
