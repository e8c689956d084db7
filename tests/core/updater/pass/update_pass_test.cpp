/*
 * Runs update passes against a local HTTP server and judges them by what they leave behind: files
 * in the game folder, reported texts, bar values, request and connection counts, and error texts.
 * The first two tests need no server and feed bodies straight to the list parser, whose results
 * the later tests rely on. A pass test puts local files, routes and the list in place first, then
 * calls updateFiles, through runPass where the reports matter, since the pass reads the configured
 * list address and the server as they stand at that moment. File names are relative, so the game
 * folder has to be the current directory while a test runs.
 */
#include "core/launcher/config.h"
#include "core/launcher/server_addresses.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/list/list_signature.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/pass_statuses.h"
#include "tests/support/socket_shim.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::digestOf;
using test::HttpServer;
using test::readFile;
using test::writeFile;
using Reply = HttpServer::Reply;

TEST(FileListTest, ReadingRules)
{
    // The entries hold name, path, url and sha256 in that order; a field the body leaves out is
    // expected to be empty.
    struct Case {
        std::string name;
        std::string body;
        std::vector<FileEntry> entries;
    };
    // Absent and null mean the same here, an empty field or an empty list, and neither is an
    // error. A null inside the array still counts as an entry: the "null leaves fields empty" body
    // gives two entries, the second with four empty fields. Reading stops after the first JSON
    // value, so whatever follows it, even markup, is not looked at.
    const std::vector<Case> cases = {
        {"exact keys",
         R"({"files":[{"name":"Oyun","path":"data/a.pak","url":"http://h/a","sha256":"ab"}]})",
         {{"Oyun", "data/a.pak", "http://h/a", "ab"}}},
        {"keys in other letter case",
         R"({"FILES":[{"Name":"n","PATH":"p","Url":"u","SHA256":"s"}]})",
         {{"n", "p", "u", "s"}}},
        {"a later key for the same field wins",
         R"({"files":[{"Name":"first","name":"second"}]})",
         {{"second", "", "", ""}}},
        {"unknown keys are ignored",
         R"({"version":3,"files":[{"name":"n","size":12,"extra":{"a":[1]}}],"x":null})",
         {{"n", "", "", ""}}},
        {"null leaves fields empty",
         R"({"files":[{"name":null,"path":"p","url":null,"sha256":null}, null]})",
         {{"", "p", "", ""}, {}}},
        {"null list", R"({"files":null})", {}},
        {"missing list", R"({})", {}},
        {"null document", "null", {}},
        {"only the first value is read",
         R"({"files":[{"name":"one"}]} {"files":[{"name":"two"}]} trailing <html>)",
         {{"one", "", "", ""}}},
        {"white space around", " \r\n\t{\"files\":[]}\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = parseFileList(c.body);
        ASSERT_TRUE(list.ok()) << list.error().text;
        // Has to end the test on a mismatch, because the loop below uses the expected count to
        // index the parsed list.
        ASSERT_EQ(list->Files.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(list->Files[i].Name, c.entries[i].Name);
            EXPECT_EQ(list->Files[i].Path, c.entries[i].Path);
            EXPECT_EQ(list->Files[i].URL, c.entries[i].URL);
            EXPECT_EQ(list->Files[i].SHA256, c.entries[i].SHA256);
        }
    }
}

// One wrong type spoils the whole list, even behind a good entry: in the second body "a" is well
// formed, but the boolean digest after it leaves no list at all. Note the difference from the
// rules above: the text "null" is an empty list, while an empty or blank body is an error.
TEST(FileListTest, WrongTypesAndNonJsonFailTheDocument)
{
    for (const std::string body : {
             R"({"files":[{"name":5}]})",
             R"({"files":[{"name":"a"},{"sha256":true}]})",
             R"({"files":{"name":"a"}})",
             R"({"files":"a.pak"})",
             R"({"files":[1]})",
             R"([{"name":"a"}])",
             R"("files")",
             "",
             "   ",
             "<!DOCTYPE html><html><body>404</body></html>",
             R"({"files":[{"name":"a")",
         }) {
        SCOPED_TRACE(body);
        auto list = parseFileList(body);
        ASSERT_FALSE(list.ok());
        // The pass puts this text behind its own "filelist JSON hatası: ", so an empty one would
        // leave the user without a reason.
        EXPECT_FALSE(list.error().text.empty());
    }
}

// Adds to the base fixture the serving of whole lists and a recorder for what a pass reports. The
// three vectors belong to the latest runPass only; tests that call updateFiles directly leave them
// untouched.
class UpdateFilesTest : public test::GameFolderTest {
protected:
    struct ServedFile {
        std::string name;
        std::string path;
        std::string content;
    };

    // Serves the files and a list naming each with its digest.
    void serve(const std::vector<ServedFile>& files)
    {
        nlohmann::json list;
        list["files"] = nlohmann::json::array();
        for (const ServedFile& file : files) {
            // The route comes from the name, not from the path, so entries that share a name share
            // a route too. A test that wants another reply for one file sets this same route again
            // after serve().
            const std::string route = "/files/" + file.name;
            server.route(route, Reply::text(file.content));
            list["files"].push_back(listEntry(file.name, file.path, route, file.content));
        }
        serveList(list);
    }
    // Serves "content a" at /a and returns a list that names it as "a.pak".
    std::string oneFileList()
    {
        server.route("/a", Reply::text("content a"));
        // In nlohmann::json a braced list of pairs that start with a string becomes an object; the
        // further braces around it make the array with that one object. The name "a" differs from
        // the path "a.pak", so a status text shows which of the two it was made from.
        return nlohmann::json{{"files",
                               {{{"name", "a"},
                                 {"path", "a.pak"},
                                 {"url", server.url("/a")},
                                 {"sha256", digestOf("content a")}}}}}
            .dump();
    }
    Status runPass()
    {
        // A test may run several passes, and its checks on the last or the only values would
        // otherwise see those of the pass before.
        statuses.clear();
        stages.clear();
        progress.clear();
        // Both callbacks append to plain vectors without a lock, so they count on the pass not
        // calling them from two threads at once. Texts about the pass as a whole go to stages,
        // which lets tests compare statuses with exact lists of entry texts.
        return updateFiles([this](double value) { progress.push_back(value); },
                           [this](const std::string& text) {
                               (test::isPassStageText(text) ? stages : statuses).push_back(text);
                           });
    }

    // The values the bar showed, each once.
    std::vector<double> progressSteps() const
    {
        std::vector<double> steps = progress;
        // std::unique drops only neighbours that are equal, so a bar that moved backwards would
        // still show: 0, 0.25, 0.25, 0 becomes 0, 0.25, 0.
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        return steps;
    }

    std::vector<std::string> statuses; // of the entries
    std::vector<std::string> stages;   // before the first entry
    // Holds the values as they came, repeats included, since some tests check the number of
    // reports or that there was just one.
    std::vector<double> progress;
};

TEST_F(UpdateFilesTest, DownloadsEveryDifferingFileAndReportsEachStep)
{
    // Covers a file at the top, two in folders below it, one of 3 MiB, and d.pak, which exists
    // locally with other content and so has to be replaced rather than created.
    serve({{"a.pak", "a.pak", "content a"},
           {"b.pak", "data/b.pak", "content b"},
           {"c.pak", "data/deep/c.pak", std::string(std::size_t{3} * 1024 * 1024, 'c')},
           {"d.pak", "d.pak", "content d"}});
    writeFile("d.pak", "an older d");

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    // With four entries one finished entry is worth 1/4. The bar starts at 0 and reaches 0.25 when
    // a.pak is done, whatever the sizes: the 3 MiB of c.pak weigh as much as the nine bytes of
    // a.pak.
    EXPECT_EQ(progressSteps(), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    // The texts follow the order of the list, with the two of one entry side by side, although the
    // files themselves are fetched several at once.
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Kontrol ediliyor: a.pak", "İndiriliyor: a.pak",
                                        "Kontrol ediliyor: b.pak", "İndiriliyor: b.pak",
                                        "Kontrol ediliyor: c.pak", "İndiriliyor: c.pak",
                                        "Kontrol ediliyor: d.pak", "İndiriliyor: d.pak"}));
    EXPECT_EQ(readFile("a.pak"), "content a");
    EXPECT_EQ(readFile("data/b.pak"), "content b");
    EXPECT_EQ(fs::file_size("data/deep/c.pak"), 3u * 1024 * 1024);
    EXPECT_EQ(readFile("d.pak"), "content d");
    // The list came over one connection, which then carried one of the four files fetched at
    // once; the others came over at most one more each
    // (PassAheadTest.ManyFilesShareAFewKeptOpenConnections shows them kept open).
    EXPECT_LE(server.connectionCount(), 4);
}

// A pass opens no connection of its own after the list's: on a far server each costs a round
// trip, and one more over TLS.
TEST_F(UpdateFilesTest, TheFilesComeOverTheConnectionThatBroughtTheList)
{
    serve({{"a.pak", "a.pak", "content a"}});

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(readFile("a.pak"), "content a");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(UpdateFilesTest, CurrentFilesAreNotFetched)
{
    // The second entry has an empty name. Its texts then end right after the colon and the blank;
    // the path is not put in its place.
    serve({{"a.pak", "a.pak", "content a"}, {"", "b.pak", "content b"}});
    writeFile("a.pak", "content a");
    writeFile("b.pak", "content b");

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(statuses, (std::vector<std::string>{"Kontrol ediliyor: a.pak", "Güncel: a.pak",
                                                  "Kontrol ediliyor: ", "Güncel: "}));
    EXPECT_EQ(progressSteps(), (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(server.requestCount("/files/a.pak"), 0);
    EXPECT_EQ(server.requestCount("/files/b.pak"), 0);
}

// The second entry is checked against the disk after the first has been installed, so it finds
// a.pak up to date and needs no second request. Were both checked before either was installed, the
// second would be reported as a download too.
TEST_F(UpdateFilesTest, EntryListedTwiceIsHandledTwice)
{
    serve({{"a.pak", "a.pak", "content a"}, {"a.pak", "a.pak", "content a"}});

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(statuses, (std::vector<std::string>{"Kontrol ediliyor: a.pak", "İndiriliyor: a.pak",
                                                  "Kontrol ediliyor: a.pak", "Güncel: a.pak"}));
    EXPECT_EQ(server.requestCount("/files/a.pak"), 1);
}

// Two comparisons with different rules meet here. The check of the local file takes the listed
// digest letter by letter, so upper case looks like a change on each pass; the check after the
// download accepts either case, so the pass still succeeds.
TEST_F(UpdateFilesTest, UpperCaseDigestIsDownloadedEveryPassAndAccepted)
{
    const std::string content = "content a";
    std::string upper = digestOf(content);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    server.route("/a", Reply::text(content));
    serveList(nlohmann::json{
        {"files",
         {{{"name", "a"}, {"path", "a.pak"}, {"url", server.url("/a")}, {"sha256", upper}}}}});
    writeFile("a.pak", content);

    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        const auto error = runPass();
        ASSERT_TRUE(error.ok()) << error.error().text;
        EXPECT_EQ(statuses.back(), "İndiriliyor: a");
        // The count runs on across passes: 1 after the first and 2 after the second, which shows
        // that the file just installed did not count as current.
        EXPECT_EQ(server.requestCount("/a"), pass);
        EXPECT_EQ(readFile("a.pak"), content);
    }
}

TEST_F(UpdateFilesTest, EmptyListedDigest)
{
    server.route("/a", Reply::text("served content"));
    serveList(nlohmann::json{
        {"files",
         {{{"name", "a"}, {"path", "a.pak"}, {"url", server.url("/a")}, {"sha256", ""}}}}});

    // Without a local file the entry counts as current.
    const auto withoutFile = runPass();
    ASSERT_TRUE(withoutFile.ok()) << withoutFile.error().text;
    EXPECT_EQ(statuses, (std::vector<std::string>{"Kontrol ediliyor: a", "Güncel: a"}));
    EXPECT_EQ(server.requestCount("/a"), 0);
    EXPECT_FALSE(fs::exists("a.pak"));

    // With one it is downloaded, and no content matches an empty digest: the file is kept.
    writeFile("a.pak", "local content");
    const auto withFile = runPass();
    ASSERT_FALSE(withFile.ok());
    // The gap between "beklenen" and the comma is the empty listed digest. The other digest is
    // that of the served body, so the body was received in full before it was turned down.
    EXPECT_EQ(withFile.error().text,
              "indirme hatası (a): indirilen dosyanın SHA-256 özeti listedekiyle "
              "uyuşmuyor (beklenen , gelen " +
                  digestOf("served content") + ")");
    EXPECT_EQ(server.requestCount("/a"), 1);
    EXPECT_EQ(readFile("a.pak"), "local content");
}

// A body of no bytes is a valid download when the list says so: serve() lists the SHA-256 digest
// of empty content, which is itself not empty. That sets it apart from the empty digest in the
// test above.
TEST_F(UpdateFilesTest, EmptyListedFileIsInstalledAndThePassGoesOn)
{
    serve({{"empty.cfg", "empty.cfg", ""}, {"a.pak", "a.pak", "content a"}});
    writeFile("empty.cfg", "former content");

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(readFile("empty.cfg"), "");
    EXPECT_EQ(readFile("a.pak"), "content a");
}

TEST_F(UpdateFilesTest, PassRemovesTheTemporaryFilesThatEarlierPassesLeft)
{
#ifdef _WIN32
    // GTEST_SKIP returns from the test body, so on Windows nothing below runs; the links created
    // further down are the reason.
    GTEST_SKIP() << test::noSymbolicLinks;
#endif
    // "linked" leads to a folder beside the game folder; what is there is not the pass's.
    fs::create_directory("../beside");
    fs::create_directory_symlink("../beside", "linked");
    writeFile("../beside/b.pak", "content b");
    serve({{"a.pak", "a.pak", "content a"},
           {"c.pak", "data/deep/c.pak", "content c"},
           {"b.pak", "linked/b.pak", "content b"}});
    // a.pak and c.pak already hold their listed content, and no request for a.pak follows below.
    // Leftovers therefore go even when there is nothing to download in their folder.
    writeFile("a.pak", "content a");
    writeFile("data/deep/c.pak", "content c");
    struct Case {
        std::string path;
        bool removed;
    };
    // A leftover is removed only if its whole name is ".vorn-", twelve lower-case hex digits and
    // ".part", and a listed file lies directly in the same folder, not reached through a link. The
    // cases break one condition at a time: thirteen digits, eleven digits, upper case, the letter
    // g, something before or after the name, a parent folder, an unlisted folder, a linked one.
    const std::vector<Case> cases = {
        {".vorn-0123456789ab.part", true},           {"data/deep/.vorn-fedcba987654.part", true},
        {"data/.vorn-0123456789ab.part", false}, // no listed file is in "data" itself
        {"unlisted/.vorn-0123456789ab.part", false}, {"../beside/.vorn-0123456789ab.part", false},
        {"linked/.vorn-aaaaaaaaaaaa.part", false},   {".vorn-0123456789AB.part", false},
        {".vorn-0123456789abc.part", false},         {".vorn-0123456789a.part", false},
        {".vorn-0123456789ab.part.old", false},      {"x.vorn-0123456789ab.part", false},
        {"vorn-0123456789ab.part", false},           {".vorn-0123456789ag.part", false},
    };
    for (const Case& c : cases) {
        writeFile(c.path, "partial body");
    }
    // These two have fitting names in a fitting folder but are not regular files, so they stay.
    // Following the link would put b.pak beside the game folder at risk, which is why its content
    // is checked at the end.
    fs::create_directory(".vorn-bbbbbbbbbbbb.part");
    fs::create_symlink("../beside/b.pak", ".vorn-cccccccccccc.part");

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fs::exists(c.path), !c.removed);
    }
    EXPECT_TRUE(fs::is_directory(".vorn-bbbbbbbbbbbb.part"));
    EXPECT_TRUE(fs::is_symlink(".vorn-cccccccccccc.part"));
    EXPECT_EQ(readFile("../beside/b.pak"), "content b");
    EXPECT_EQ(server.requestCount("/files/a.pak"), 0);
}

// Puts one bad reply at a chosen place in a list of four and checks both sides of it: what came
// earlier is installed, the failing file keeps its former content, and what comes later does not
// appear.
TEST_F(UpdateFilesTest, FailureAtAnEntryStopsThePassThere)
{
    struct Case {
        std::size_t failing;
        Reply reply;
        std::string error;
    };
    // The status and head of this reply are fine and only the body breaks off, so the failure
    // shows up while the body is being received and not as a server error.
    Reply cut = Reply::text(std::string(100000, 'x'));
    cut.cutMidBody = true;
    // The texts are compared as beginnings, because the cut transfer and the digest mismatch go on
    // with details. The 503 case shows that the server's own reason phrase reaches the user,
    // letters outside ASCII included.
    const std::vector<Case> cases = {
        {0, Reply::withStatus(404, "Not Found"),
         "indirme hatası (f0): sunucu hatası: 404 Not Found"},
        {2, Reply::withStatus(503, "Bakımda"), "indirme hatası (f2): sunucu hatası: 503 Bakımda"},
        {3, cut, "indirme hatası (f3): yazma hatası: "},
        {1, Reply::text("not the listed content"),
         "indirme hatası (f1): indirilen dosyanın SHA-256 özeti listedekiyle uyuşmuyor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Files installed by the case before would count as current, or would be found where this
        // case expects none.
        for (const std::string name : {"f0", "f1", "f2", "f3"}) {
            fs::remove(name);
        }
        writeFile("f" + std::to_string(c.failing), "former content");
        serve({{"f0", "f0", "zero"},
               {"f1", "f1", "one"},
               {"f2", "f2", "two"},
               {"f3", "f3", "three"}});
        // Has to come after serve(), which sets the good reply on this same route.
        server.route("/files/f" + std::to_string(c.failing), c.reply);

        const auto error = runPass();

        ASSERT_FALSE(error.ok());
        EXPECT_TRUE(error.error().text.starts_with(c.error)) << error.error().text;
        ASSERT_FALSE(progress.empty());
        // The failing entry adds nothing to the bar. For f2 two of four entries are done, so it
        // stays at 0.5.
        EXPECT_DOUBLE_EQ(progress.back(), static_cast<double>(c.failing) / 4);
        const std::string failingName = "f" + std::to_string(c.failing);
        EXPECT_EQ(statuses.back(), "İndiriliyor: " + failingName);
        // Entries up to and including the failing one report a check and a download: for f2 that
        // is 2 * (2 + 1) = 6 texts. A text from a later entry would raise the number, even if its
        // file was being fetched ahead.
        EXPECT_EQ(statuses.size(), 2 * (c.failing + 1));
        EXPECT_EQ(readFile(failingName), "former content");
        // Later files may be on their way at the same time as the failing one, but none may reach
        // its place in the folder.
        for (std::size_t later = c.failing + 1; later < 4; ++later) {
            EXPECT_FALSE(fs::exists("f" + std::to_string(later)));
        }
        for (std::size_t earlier = 0; earlier < c.failing; ++earlier) {
            EXPECT_TRUE(fs::exists("f" + std::to_string(earlier)));
        }
    }
}

// The list is judged by its body alone, so a good list under a 404 is used. A listed file is
// treated differently: there a 404 ends the pass, as FailureAtAnEntryStopsThePassThere shows.
TEST_F(UpdateFilesTest, ListStatusCodeIsNotExamined)
{
    Reply list = Reply::withStatus(404, "Not Found");
    list.body = oneFileList();
    server.route("/filelist.json", list);

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(readFile("a.pak"), "content a");
}

TEST_F(UpdateFilesTest, ListThatIsNotAListFailsBeforeAnyEntry)
{
    struct Case {
        std::string name;
        Reply reply;
    };
    // Since the status code does not count, an error page is turned down only because its body is
    // not JSON.
    Reply html = Reply::withStatus(500, "Internal Server Error");
    html.body = "<html><body><h1>500</h1></body></html>";
    const std::vector<Case> cases = {
        {"HTML error page", html},
        {"empty body", Reply::text("")},
        {"wrong type", Reply::text(R"({"files":[{"name":"a","path":7}]})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/filelist.json", c.reply);

        const auto error = runPass();

        ASSERT_FALSE(error.ok());
        EXPECT_TRUE(error.error().text.starts_with("filelist JSON hatası: ")) << error.error().text;
        // Something has to follow the prefix, namely the parser's own reason.
        EXPECT_GT(error.error().text.size(), std::string("filelist JSON hatası: ").size());
        EXPECT_TRUE(statuses.empty());
        // Not even a 0 is reported before the list has been read.
        EXPECT_TRUE(progress.empty());
    }
    // Nothing but the lock file that passes hold.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(passLockFileName));
}

TEST_F(UpdateFilesTest, ListThatCannotBeFetched)
{
    // Once the head has arrived, a cut body is read as far as it came, and blanks are no list.
    Reply cut = Reply::text(std::string(10000, ' '));
    cut.cutMidBody = true;
    server.route("/filelist.json", cut);
    const std::string cutUrl = server.url("/filelist.json");
    // The two prefixes tell the user which step failed: the first address delivers a body that
    // does not parse, the second uses a scheme for which no body is fetched at all.
    for (const auto& [listUrl, prefix] :
         {std::pair{cutUrl, "filelist JSON hatası: "},
          std::pair{std::string("ftp://127.0.0.1/filelist.json"), "filelist alınamadı: "}}) {
        // A named copy for the lambda to capture, as compilers differ on capturing a structured
        // binding.
        const std::string url = listUrl;
        SCOPED_TRACE(url);
        configure([&](LauncherConfig& config) { config.Server.FilelistURL = url; });

        const auto error = runPass();

        ASSERT_FALSE(error.ok());
        EXPECT_TRUE(error.error().text.starts_with(prefix)) << error.error().text;
        EXPECT_TRUE(statuses.empty());
        EXPECT_TRUE(progress.empty());
    }
}

TEST_F(UpdateFilesTest, ListCutShortIsReadAsFarAsItCame)
{
    const std::string list = oneFileList();
    struct Case {
        std::string name;
        std::string body;  // the server sends half of it and closes the connection
        std::string error; // empty when the pass succeeds
    };
    // The padding decides where half of the body falls. For a list of 200 bytes the first case has
    // 410, of which 205 arrive, so the list is complete; the second has 300, of which 150 arrive,
    // so it breaks off inside. Half of a single byte is none. Only the first JSON value has to be
    // whole, as the blanks after it are not read.
    const std::vector<Case> cases = {
        {"after the first value", list + std::string(list.size() + 10, ' '), ""},
        {"inside the first value", list + std::string(list.size() / 2, ' '),
         "filelist JSON hatası: "},
        {"before any body byte", "{", "filelist JSON hatası: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a file from an earlier case could pass for one that this pass downloaded,
        // or for one it wrongly installed.
        fs::remove("a.pak");
        Reply cut = Reply::text(c.body);
        cut.cutMidBody = true;
        server.route("/filelist.json", cut);

        const auto error = runPass();

        if (c.error.empty()) {
            ASSERT_TRUE(error.ok()) << error.error().text;
            EXPECT_EQ(readFile("a.pak"), "content a");
        } else {
            ASSERT_FALSE(error.ok());
            EXPECT_TRUE(error.error().text.starts_with(c.error)) << error.error().text;
            EXPECT_GT(error.error().text.size(), c.error.size());
            EXPECT_FALSE(fs::exists("a.pak"));
        }
    }
}

TEST_F(UpdateFilesTest, ListLongerThanTheBoundIsRefused)
{
    const std::string list = oneFileList();
    const std::uint64_t bound = 1024;
    // The sizes are unsigned: a longer list would make bound - list.size() wrap round to a huge
    // count of blanks.
    ASSERT_LT(list.size(), bound);
    struct Case {
        std::string name;
        std::string body;
        bool refused;
    };
    // The bound itself is still allowed. A list of 200 bytes gets 824 blanks to make 1024, and 825
    // to go one over. Both bodies parse alike, so only the length can make the difference.
    const std::vector<Case> cases = {
        {"at the bound", list + std::string(bound - list.size(), ' '), false},
        {"one byte over it", list + std::string(bound - list.size() + 1, ' '), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("a.pak");
        serveList(c.body);
        net::HttpClient client;

        // The last argument replaces the usual bound on the list's length, which spares the test a
        // huge body. The error text names the bound in force, here 1024 bytes as 1 KiB.
        const auto error = updateFiles(client, nullptr, nullptr, {}, bound);

        if (c.refused) {
            ASSERT_FALSE(error.ok());
            EXPECT_EQ(error.error().text, "filelist alınamadı: yanıt 1 KiB sınırını aşıyor");
            EXPECT_FALSE(fs::exists("a.pak"));
        } else {
            ASSERT_TRUE(error.ok()) << error.error().text;
            EXPECT_EQ(readFile("a.pak"), "content a");
        }
    }
}

TEST_F(UpdateFilesTest, UnresolvableListAddressIsReturnedAsItIs)
{
    // An empty configuration gives no list address. The pass hands on the error of
    // getServerFileListURL without a prefix of its own and before any connection is made.
    setLauncherConfig({});
    const auto expected = getServerFileListURL();
    ASSERT_FALSE(expected.ok());

    const auto error = runPass();

    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().text, expected.error().text);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(UpdateFilesTest, EmptyListSucceedsAtOnce)
{
    for (const std::string body : {R"({"files":[]})", R"({})", R"({"files":null})"}) {
        SCOPED_TRACE(body);
        serveList(body);

        const auto error = runPass();

        ASSERT_TRUE(error.ok()) << error.error().text;
        EXPECT_TRUE(statuses.empty());
        // Compares the raw values, so this is a single report of 1 with no 0 before it, unlike a
        // list that has entries.
        EXPECT_EQ(progress, std::vector<double>{1});
    }
}

// An entry whose path does not name a file below the game folder is skipped without a text, a
// request or an error, and the pass goes on. The Windows forms, with a drive letter or
// backslashes, are refused on other systems as well, where they could be taken for plain file
// names.
TEST_F(UpdateFilesTest, PathsOutsideTheGameFolderArePassedOverSilently)
{
    server.route("/x", Reply::text("intruder"));
    server.route("/ok", Reply::text("fine"));
    nlohmann::json list;
    for (const std::string path :
         {"../outside.txt", "/tmp/vorn-absolute.txt", "C:\\Windows\\win.ini", "c:relative.txt",
          "\\\\server\\share\\x.txt", "data/../../outside.txt", "..\\outside.txt", "", ".",
          "data/.."}) {
        // A null json value turns into an object at the first [] and its "files" into an array at
        // the first push_back, so neither has to be set up.
        list["files"].push_back({{"name", "hostile " + path},
                                 {"path", path},
                                 {"url", server.url("/x")},
                                 {"sha256", digestOf("intruder")}});
    }
    // Shows that the check looks at where a path ends up and not at whether it contains "..": with
    // the backslash read as a separator, "data\sub/../ok.txt" becomes "data/ok.txt", which is
    // inside.
    list["files"].push_back({{"name", "inside"},
                             {"path", "data\\sub/../ok.txt"},
                             {"url", server.url("/ok")},
                             {"sha256", digestOf("fine")}});
    serveList(list);

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Kontrol ediliyor: inside", "İndiriliyor: inside"}));
    EXPECT_EQ(server.requestCount("/x"), 0);
    EXPECT_EQ(readFile("data/ok.txt"), "fine");
    EXPECT_FALSE(fs::exists("../outside.txt"));
    EXPECT_FALSE(fs::exists("/tmp/vorn-absolute.txt"));
    // Skipped entries count for the bar too. Ten refused paths and one good one make 11 entries,
    // and with two further reports that is 13 values.
    EXPECT_EQ(progress.size(), list["files"].size() + 2);
    EXPECT_DOUBLE_EQ(progress.back(), 1);
}

TEST_F(UpdateFilesTest, EntryWithAnotherSchemeFailsAsADownload)
{
    serveList(nlohmann::json{{"files",
                              {{{"name", "passwd"},
                                {"path", "passwd"},
                                {"url", "file:///etc/passwd"},
                                {"sha256", digestOf("x")}}}}});

    const auto error = runPass();

    ASSERT_FALSE(error.ok());
    // The phrase appears twice because two layers add it: the pass with the entry's name, then the
    // download with its own reason.
    EXPECT_TRUE(error.error().text.starts_with("indirme hatası (passwd): indirme hatası: "))
        << error.error().text;
    EXPECT_FALSE(fs::exists("passwd"));
}

TEST_F(UpdateFilesTest, AbsentReportersAreSkipped)
{
    serve({{"a.pak", "a.pak", "content a"}});

    const auto error = updateFiles(nullptr, nullptr);

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(readFile("a.pak"), "content a");
}

// Adds a second server that speaks HTTPS beside the plain one of the base fixture. The configured
// list address is not switched over by this; a test has to point it at `secure` itself.
class HttpsUpdateFilesTest : public UpdateFilesTest {
protected:
    HttpServer secure{HttpServer::Transport::Https};
};

TEST_F(HttpsUpdateFilesTest, PassOverHttpsTrustsOnlyAKnownCertificate)
{
#ifdef _WIN32
    GTEST_SKIP() << test::noSystemCertificateCheck;
#endif
    secure.route("/a", Reply::text("content a"));
    secure.route("/filelist.json",
                 Reply::text(nlohmann::json{{"files",
                                             {{{"name", "a"},
                                               {"path", "a.pak"},
                                               {"url", secure.url("/a")},
                                               {"sha256", digestOf("content a")}}}}}
                                 .dump()));
    configure(
        [&](LauncherConfig& config) { config.Server.FilelistURL = secure.url("/filelist.json"); });

    // runPass has no way to hand in a client, so this pass does not know the test server's
    // certificate.
    const auto untrusted = runPass();
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(untrusted.error().text.starts_with("filelist alınamadı: "))
        << untrusted.error().text;
    // The connection fails while the certificate is checked, before a request is sent, so the
    // server counts none.
    EXPECT_EQ(secure.requestCount("/filelist.json"), 0);

    net::HttpClient client;
    // Makes the test server's certificate known to this one client, which is why the pass below is
    // started with the client as an argument.
    client.setCaFile(secure.certificateFile());
    const auto trusted = updateFiles(client, nullptr, nullptr);
    ASSERT_TRUE(trusted.ok()) << trusted.error().text;
    EXPECT_EQ(readFile("a.pak"), "content a");
}

// A pass that began on https never goes on to plain http, neither for its list nor for a file:
// with an unsigned list that would hand the game's files to anyone on the path.
TEST_F(HttpsUpdateFilesTest, RedirectsToPlainHttpAreRefused)
{
    // The plain server really offers the list and the file. A redirect that was followed would
    // therefore succeed and be counted, instead of failing for some other reason.
    server.route("/filelist.json", Reply::text("{\"files\": []}"));
    server.route("/a", Reply::text("content a"));
    secure.route("/moved/filelist.json", Reply::redirect(server.url("/filelist.json")));
    secure.route("/moved/a", Reply::redirect(server.url("/a")));
    secure.route("/filelist.json",
                 Reply::text(nlohmann::json{{"files",
                                             {{{"name", "a"},
                                               {"path", "a.pak"},
                                               {"url", secure.url("/moved/a")},
                                               {"sha256", digestOf("content a")}}}}}
                                 .dump()));
    // Serves all four passes below, so the certificate has to be made known just once.
    net::HttpClient client;
    client.setCaFile(secure.certificateFile());
    const std::string refused =
        "redirect refused: an https request may only go on to https, not to ";

    configure([&](LauncherConfig& config) {
        config.Server.FilelistURL = secure.url("/moved/filelist.json");
    });
    const auto list = updateFiles(client, nullptr, nullptr);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().text, "filelist alınamadı: " + refused + server.url("/filelist.json"));

    // The list now comes directly over https, so the pass gets as far as the entry and meets the
    // redirect there.
    configure(
        [&](LauncherConfig& config) { config.Server.FilelistURL = secure.url("/filelist.json"); });
    const auto file = updateFiles(client, nullptr, nullptr);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().text,
              "indirme hatası (a): indirme hatası: " + refused + server.url("/a"));
    EXPECT_FALSE(std::filesystem::exists("a.pak"));
    EXPECT_EQ(server.requestCount("/filelist.json"), 0);
    EXPECT_EQ(server.requestCount("/a"), 0);

    // The signature: not followed to plain http, so there is none.
    auto keys = generateSigningKeys();
    ASSERT_TRUE(keys.ok());
    secure.route("/filelist.json.sig", Reply::redirect(server.url("/filelist.json.sig")));
    server.route("/filelist.json.sig", Reply::text("any"));
    configure(
        [&](LauncherConfig& config) { config.Server.FilelistPublicKey = keys->publicKeyBase64; });
    const auto signature = updateFiles(client, nullptr, nullptr);
    ASSERT_FALSE(signature.ok());
    EXPECT_EQ(signature.error().text, "filelist imzası bulunamadı");
    EXPECT_EQ(server.requestCount("/filelist.json.sig"), 0);
    // With the key still set, the next pass would end at the missing signature and not reach the
    // chunk index.
    configure([&](LauncherConfig& config) { config.Server.FilelistPublicKey.clear(); });

    // A chunk index: not followed either; the file comes whole, over https.
    const std::string old(std::size_t{2} << 20, 'o');
    // The release has the same 2 MiB length as the old file and differs in 100 bytes from offset
    // 1000 on, the kind of change for which an index would save most of the download.
    std::string release = old;
    release.replace(1000, 100, std::string(100, 'n'));
    std::filesystem::create_directories("data");
    writeFile("data/big.pak", old);
    secure.route("/big", Reply::text(release));
    secure.route("/big.vci", Reply::redirect(server.url("/big.vci")));
    server.route("/big.vci", Reply::text("not read"));
    secure.route("/filelist.json",
                 Reply::text(nlohmann::json{{"files",
                                             {{{"name", "big"},
                                               {"path", "data/big.pak"},
                                               {"url", secure.url("/big")},
                                               {"chunk_index", secure.url("/big.vci")},
                                               {"sha256", digestOf(release)}}}}}
                                 .dump()));
    const auto patched = updateFiles(client, nullptr, nullptr);
    ASSERT_TRUE(patched.ok()) << patched.error().text;
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 2 MiB strings on a failure.
    EXPECT_TRUE(readFile("data/big.pak") == release);
    // One request shows that the index was asked for and the redirect met; without this check a
    // pass that ignored the index would look the same.
    EXPECT_EQ(secure.requestCount("/big.vci"), 1);
    EXPECT_EQ(server.requestCount("/big.vci"), 0);
}

// The pass tells what it does from its very start, before the first entry: a long list takes a
// while to arrive and its files a while to look at.
TEST_F(UpdateFilesTest, StatusFromTheStart)
{
    serveList({{"files",
                {listEntry("a", "a.pak", "/files/a.pak", "a"),
                 listEntry("b", "b.pak", "/files/b.pak", "b")}}});
    server.route("/files/a.pak", HttpServer::Reply::text("a"));
    server.route("/files/b.pak", HttpServer::Reply::text("b"));
    std::vector<std::string> shown;
    // Calls updateFiles directly, because runPass sorts the texts into two vectors and the order
    // between stages and entries would be lost.
    const Status outcome = updateFiles({}, [&](const std::string& text) { shown.push_back(text); });
    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    // Ends the test if there are fewer texts, since the lines below index the first three.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], "Dosya listesi alınıyor…");
    EXPECT_EQ(shown[1], "Dosyalar inceleniyor (2 dosya)…");
    EXPECT_EQ(shown[2], "Kontrol ediliyor: a");

    // A list that cannot be had shows only the first.
    server.route("/filelist.json", HttpServer::Reply::text("not a list"));
    shown.clear();
    EXPECT_FALSE(updateFiles({}, [&](const std::string& text) { shown.push_back(text); }).ok());
    // The second text names the number of entries, which is known only once the list has been
    // read.
    EXPECT_EQ(shown, std::vector<std::string>{"Dosya listesi alınıyor…"});

    // Digits are grouped in threes from the right with a dot, as in Turkish: 999 has none, 1000 is
    // the first number to get one, and 1234567 gets two.
    for (const auto& [count, text] : std::vector<std::pair<std::size_t, std::string>>{
             {0, "Dosyalar inceleniyor (0 dosya)…"},
             {999, "Dosyalar inceleniyor (999 dosya)…"},
             {1000, "Dosyalar inceleniyor (1.000 dosya)…"},
             {100000, "Dosyalar inceleniyor (100.000 dosya)…"},
             {1234567, "Dosyalar inceleniyor (1.234.567 dosya)…"},
         }) {
        EXPECT_EQ(planningText(count), text);
    }
}

} // namespace
} // namespace vorn
