/*
 * Runs the wiki loader and the picture fetcher against local HTTP servers, each loaded with
 * scripted replies, and checks three things: the returned result, the files left on disk and the
 * requests the servers counted. A load takes a base address, or a list of them, asks for wiki.txt
 * under it, decodes and splits the text, and fetches the named pictures from resimler/ into local
 * files. Routes must be set before the call that uses them, and setting a route again changes the
 * answer for the next request. The request counts show what was not asked for, which the result
 * alone cannot tell.
 */
#include "core/wiki/wiki_client.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wiki_page_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using test::HttpServer;
using test::linesOf;
using Reply = HttpServer::Reply;
using namespace std::chrono_literals;

// gtest builds a new fixture object for each test, so routes and request counts start empty and do
// not leak between tests.
class WikiLoad : public test::TempDirTest {
protected:
    HttpServer server;
    WikiClient client;
};

TEST_F(WikiLoad, FailuresGiveTheWindowTexts)
{
    struct Case {
        const char* name;
        std::string baseURL;
        Reply reply;
        std::string text; // exact, or the prefix when `prefixOnly`
        // Set for the failures where no usable status and whole body arrive; their text ends in a
        // detail that the test does not pin down.
        bool prefixOnly = false;
    };
    Reply cut = Reply::text(std::string(4096, 'x'));
    cut.cutMidBody = true;
    Reply notFound = Reply::withStatus(404, "Not Found");
    // The 404 carries a body, so a loader that looked at the body and not the status would return
    // "yok" as a page.
    notFound.body = "yok";
    const std::vector<Case> cases = {
        {"no base address", "", Reply::text("x"), "Sunucu URL'si bulunamadı!"},
        {"404", server.url("/"), notFound, "Sunucu hatası: 404"},
        {"500 without body", server.url(""), Reply::withStatus(500, "Oops"), "Sunucu hatası: 500"},
        {"cut mid-body", server.url("/"), cut, "Wiki okunamadı: ", true},
        {"refused", "http://127.0.0.1:1/", Reply::text("x"), "Wiki indirilemedi: ", true},
        {"not http", "file:///etc/", Reply::text("x"), "Wiki indirilemedi: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is routed again for each case. The cases with an empty, refused or
        // non-http base carry a reply only to fill the field.
        server.route("/wiki.txt", c.reply);
        const auto loaded = loadWiki(client, c.baseURL);
        ASSERT_FALSE(loaded.ok());
        if (c.prefixOnly) {
            EXPECT_TRUE(loaded.error().text.starts_with(c.text)) << loaded.error().text;
            // The text must be longer than the prefix, so a message that stops after the colon
            // fails.
            EXPECT_GT(loaded.error().text.size(), c.text.size());
        } else {
            EXPECT_EQ(loaded.error().text, c.text);
        }
    }
}

// A wiki or a picture asked for over https is taken from https only, never through a redirect to
// plain http.
TEST_F(WikiLoad, RequestsOverHttpsAreNotFollowedToPlainHttp)
{
    HttpServer secure(HttpServer::Transport::Https);
    // The client must accept the test server's certificate before its first https request.
    // Otherwise the refused redirect below would fail for the wrong reason and the allowed one
    // would fail too.
    client.setCaFile(secure.certificateFile());
    // The plain server holds real answers, so a redirect that was followed would succeed and show
    // up here.
    server.route("/wiki.txt", Reply::text("plain"));
    server.route("/a.jpg", Reply::text("plain"));
    secure.route("/safe/wiki.txt", Reply::text("secure"));
    secure.route("/safe/a.jpg", Reply::text("secure"));

    secure.route("/wiki.txt", Reply::redirect(server.url("/wiki.txt")));
    const auto dropped = loadWiki(client, secure.url("/"));
    ASSERT_FALSE(dropped.ok());
    EXPECT_TRUE(dropped.error().text.starts_with("Wiki indirilemedi: ")) << dropped.error().text;
    // The same path now redirects to https and must load, which shows that the earlier failure
    // came from the target's scheme and not from redirects as such.
    secure.route("/wiki.txt", Reply::redirect(secure.url("/safe/wiki.txt")));
    const auto kept = loadWiki(client, secure.url("/"));
    ASSERT_TRUE(kept.ok()) << kept.error().text;

    secure.route("/a.jpg", Reply::redirect(server.url("/a.jpg")));
    EXPECT_FALSE(fetchPicture(client, secure.url("/a.jpg"), "temp_wiki_a.jpg"));
    EXPECT_FALSE(std::filesystem::exists("temp_wiki_a.jpg"));
    secure.route("/a.jpg", Reply::redirect(secure.url("/safe/a.jpg")));
    EXPECT_TRUE(fetchPicture(client, secure.url("/a.jpg"), "temp_wiki_a.jpg"));
    EXPECT_EQ(test::readFile("temp_wiki_a.jpg"), "secure");

    // Zero requests means that the plain address was never contacted, not merely that its answer
    // was thrown away.
    EXPECT_EQ(server.requestCount("/wiki.txt"), 0);
    EXPECT_EQ(server.requestCount("/a.jpg"), 0);
}

TEST_F(WikiLoad, EveryRequestEndsWithinTheLimitBodyIncluded)
{
    // A client of its own with a 300 ms limit, far below the 3 s that both replies wait.
    WikiClient quick(300ms);
    Reply late = Reply::text("x");
    late.delay = 3s;
    server.route("/late/wiki.txt", late);
    Reply stalled = Reply::text(std::string(2000, 'x'));
    // Half the body arrives before the pause, so this request runs out of time while reading and
    // gives the "okunamadı" text, where the late one gives "indirilemedi".
    stalled.stallAfterHalf = 3s;
    server.route("/stalled/wiki.txt", stalled);

    const auto start = std::chrono::steady_clock::now();
    const auto lateResult = loadWiki(quick, server.url("/late/"));
    const auto stalledResult = loadWiki(quick, server.url("/stalled/"));
    ASSERT_FALSE(lateResult.ok());
    EXPECT_TRUE(lateResult.error().text.starts_with("Wiki indirilemedi: "));
    ASSERT_FALSE(stalledResult.ok());
    EXPECT_TRUE(stalledResult.error().text.starts_with("Wiki okunamadı: "));
    // Two requests cut off at 300 ms take about 0.6 s together; waiting out even one of the 3 s
    // pauses would break this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The first base whose page answers 200 serves the page and its pictures; when none does, the
// first base's failure is shown.
TEST_F(WikiLoad, PageComesFromTheFirstBaseThatAnswers)
{
    HttpServer second;
    HttpServer third;
    server.route("/wiki.txt", Reply::withStatus(503, "Service Unavailable"));
    second.route("/wiki/wiki.txt", Reply::text("![harita.jpg]\n"));
    second.route("/wiki/resimler/harita.jpg", Reply::text("HARITA"));
    third.route("/wiki.txt", Reply::text("not asked"));

    // The bases are tried in order: the first refuses the connection, the next answers 503, the
    // third serves the page, and the last must not be asked.
    const auto loaded =
        loadWiki(client, std::vector<std::string>{"http://127.0.0.1:1", server.url(""),
                                                  second.url("/wiki"), third.url("")});
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    EXPECT_EQ(linesOf(*loaded->page), (std::vector<std::string>{"![harita.jpg]", ""}));
    EXPECT_EQ(loaded->baseURL, second.url("/wiki"));
    EXPECT_EQ(loaded->imageCache.size(), 1U);
    EXPECT_EQ(server.requestCount("/resimler/harita.jpg"), 0);
    EXPECT_EQ(third.requestCount("/wiki.txt"), 0);

    // Now both bases fail with different codes, so the 503 in the text tells whose failure was
    // kept.
    second.route("/wiki/wiki.txt", Reply::withStatus(404, "Not Found"));
    const auto none =
        loadWiki(client, std::vector<std::string>{server.url(""), second.url("/wiki")});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text, "Sunucu hatası: 503");
}

TEST_F(WikiLoad, PageIsDecodedAndSplit)
{
    // "Işık\r\nİstanbul\r\n" saved in Windows-1254.
    server.route("/wiki.txt", Reply::text("I\xFE\xFDk\r\n\xDDstanbul\r\n"));
    const auto loaded = loadWiki(client, server.url("/"));
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    // The split is at \n alone: each \r stays on its line, and the final \n leaves an empty third
    // line. The bytes FE, FD and DD come out as the UTF-8 for ş, ı and İ.
    EXPECT_EQ(linesOf(*loaded->page),
              (std::vector<std::string>{"I\xC5\x9F\xC4\xB1k\r", "\xC4\xB0stanbul\r", ""}));
    EXPECT_TRUE(loaded->imageCache.empty());
    EXPECT_EQ(server.requests("/wiki.txt").size(), 1U);
}

TEST_F(WikiLoad, PicturesAreFetchedOnceEachBeforeTheLines)
{
    // harita.jpg and kayip.jpg are named twice, once in ![...] and once as bare text. The bare
    // mention counts too, as the second request for kayip.jpg shows.
    server.route("/wiki.txt", Reply::text("Harita: ![harita.jpg]\n"
                                          "![Yeni Harita.jpg]\n"
                                          "yine harita.jpg\n"
                                          "![kayip.jpg] yok\n"
                                          "yine kayip.jpg\n"
                                          "![../../disari.jpg]\n"));
    server.route("/resimler/harita.jpg", Reply::text("HARITA"));
    // An empty body with status 200 is still a fetched picture: it gets a cache entry and an empty
    // file.
    server.route("/resimler/Yeni%20Harita.jpg", Reply::text(""));
    // The slashes in the name are sent as %2F, so the whole name stays one path segment under
    // /resimler/.
    server.route("/resimler/..%2F..%2Fdisari.jpg", Reply::text("DISARI"));

    const auto loaded = loadWiki(client, server.url("/"));
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;

    EXPECT_EQ(server.requestCount("/resimler/harita.jpg"), 1);
    EXPECT_EQ(server.requestCount("/resimler/Yeni%20Harita.jpg"), 1);
    // A failed picture is not recorded, so its next line asks again.
    EXPECT_EQ(server.requestCount("/resimler/kayip.jpg"), 2);
    // Keys are the names as the page writes them. In the file name dots and slashes become
    // underscores while spaces stay, so "../../" turns into six underscores after the one that
    // ends "temp_wiki_".
    const std::map<std::string, std::string> expectedCache = {
        {"harita.jpg", "temp_wiki_harita_jpg.jpg"},
        {"Yeni Harita.jpg", "temp_wiki_Yeni Harita_jpg.jpg"},
        {"../../disari.jpg", "temp_wiki_______disari_jpg.jpg"},
    };
    EXPECT_EQ(loaded->imageCache, expectedCache);
    EXPECT_EQ(test::readFile("temp_wiki_harita_jpg.jpg"), "HARITA");
    EXPECT_TRUE(std::filesystem::exists("temp_wiki_Yeni Harita_jpg.jpg"));
    EXPECT_EQ(test::readFile("temp_wiki_Yeni Harita_jpg.jpg"), "");
    EXPECT_FALSE(std::filesystem::exists("temp_wiki_kayip_jpg.jpg"));
    EXPECT_EQ(test::readFile("temp_wiki_______disari_jpg.jpg"), "DISARI");
    // Two levels up is where the file would land if the "../../" in the name were followed.
    EXPECT_FALSE(std::filesystem::exists(dir().parent_path().parent_path() / "disari.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir().parent_path() / "disari_jpg.jpg"));
    // Six lines of text and the empty one after the last \n.
    EXPECT_EQ(loaded->page->lineCount(), 7U);
}

class WikiPictureFetch : public test::TempDirTest {
protected:
    HttpServer server;
    WikiClient client;
};

TEST_F(WikiPictureFetch, WritesOnlyAfterAnAnswerWithStatus200)
{
    Reply cut = Reply::text(std::string(10000, 'p'));
    cut.cutMidBody = true;
    Reply notFound = Reply::withStatus(404, "Not Found");
    notFound.body = "yok";
    struct Case {
        const char* name;
        Reply reply;
        // Expected both as the return value and as the file's existence afterwards; the content is
        // compared only when this is true.
        bool fetched;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"whole", Reply::text("resim"), true, "resim"},
        {"empty body", Reply::text(""), true, ""},
        {"cut after half: what arrived stays", cut, true, std::string(5000, 'p')},
        {"404", notFound, false, ""},
        {"500", Reply::withStatus(500, "Oops"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the file from the cut case would still be there when the 404 case checks
        // that none exists.
        std::filesystem::remove("temp_img_a_jpg.jpg");
        server.route("/resimler/a.jpg", c.reply);
        EXPECT_EQ(fetchPicture(client, server.url("/resimler/a.jpg"), "temp_img_a_jpg.jpg"),
                  c.fetched);
        EXPECT_EQ(std::filesystem::exists("temp_img_a_jpg.jpg"), c.fetched);
        if (c.fetched) {
            EXPECT_EQ(test::readFile("temp_img_a_jpg.jpg"), c.content);
        }
    }
}

TEST_F(WikiPictureFetch, BytesAreReadBackBeforeAnotherFetchRewritesTheFile)
{
    // Two fetches into one file at once, the server stalling half-way through each answer: each
    // must read back the whole picture, not the other's half.
    std::string picture;
    // Running numbers keep the text from repeating in a short cycle, so a shifted or mixed copy
    // differs from the original. The loop stops at the first size of 200000 bytes or more.
    for (int i = 0; picture.size() < 200000; ++i) {
        picture += std::to_string(i) + ",";
    }
    Reply slow = Reply::text(picture);
    slow.stallAfterHalf = 500ms;
    server.route("/resimler/a.jpg", slow);
    // Each thread writes only its own slot, and both are read after the join, so no lock is
    // needed.
    std::optional<std::string> results[2];
    std::thread other([&] {
        results[1] = fetchPictureBytes(client, server.url("/resimler/a.jpg"), "temp_img_a_jpg.jpg");
    });
    results[0] = fetchPictureBytes(client, server.url("/resimler/a.jpg"), "temp_img_a_jpg.jpg");
    other.join();
    EXPECT_EQ(results[0], picture);
    EXPECT_EQ(results[1], picture);
    EXPECT_EQ(test::readFile("temp_img_a_jpg.jpg"), picture);

    Reply notFound = Reply::withStatus(404, "Not Found");
    notFound.body = "yok";
    server.route("/resimler/b.jpg", notFound);
    // A failure gives nullopt, which keeps it apart from a picture that is fetched but empty.
    EXPECT_EQ(fetchPictureBytes(client, server.url("/resimler/b.jpg"), "temp_img_b_jpg.jpg"),
              std::nullopt);
    EXPECT_FALSE(std::filesystem::exists("temp_img_b_jpg.jpg"));
}

TEST_F(WikiPictureFetch, ReplacesAnOldFileAndFailsWhenItCannotBeCreated)
{
    // The old content is longer than the new, so a write that did not truncate the file would
    // leave its tail behind "yeni".
    test::writeFile("temp_img_a_jpg.jpg", "eski ve daha uzun bir içerik");
    server.route("/resimler/a.jpg", Reply::text("yeni"));
    EXPECT_TRUE(fetchPicture(client, server.url("/resimler/a.jpg"), "temp_img_a_jpg.jpg"));
    EXPECT_EQ(test::readFile("temp_img_a_jpg.jpg"), "yeni");

    // A directory under the target name makes creating the file fail although the server answers
    // 200; it must still be there afterwards.
    std::filesystem::create_directory("temp_img_b_jpg.jpg");
    server.route("/resimler/b.jpg", Reply::text("resim"));
    EXPECT_FALSE(fetchPicture(client, server.url("/resimler/b.jpg"), "temp_img_b_jpg.jpg"));
    EXPECT_TRUE(std::filesystem::is_directory("temp_img_b_jpg.jpg"));
}

} // namespace
} // namespace vorn
