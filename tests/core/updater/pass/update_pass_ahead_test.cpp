/*
 * Checks how an update pass behaves when it transfers files ahead of their turn in the list, by
 * running whole passes against a test HTTP server. A test sets the routes, calls list() and then
 * runPass(), and compares what the callbacks recorded with the server's own log and the files on
 * disk. The order matters because the status callback evaluates installed(), which reads the
 * entries that list() stored. Replies that wait, stall, trickle or break off force the orderings
 * that would otherwise depend on timing.
 */
#include "core/launcher/config.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/pass_statuses.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::readFile;
using test::stagingFilesBelow;
using test::writeFile;
using Reply = HttpServer::Reply;

// Starts with a line naming the file, so contents differ between indexes, then pads it until it
// has at least `size` bytes; the last number may overshoot. With the default of 0 only the line is
// returned. Each number is derived from the length so far, which makes the filler varied but the
// same for the same arguments.
std::string contentOf(std::size_t i, std::size_t size = 0)
{
    std::string content = "content of f" + std::to_string(i) + "\n";
    while (content.size() < size) {
        content += std::to_string(content.size() * 2654435761u) + ",";
    }
    return content;
}

// Keeps the listed entries together with everything the last pass reported, so a test can compare
// reports with the state of the disk at the moment they were made.
class PassAheadTest : public test::GameFolderTest {
protected:
    using Entry = ListedFile;

    // Lists the entries; routes are set by the test.
    void list(const std::vector<Entry>& entries)
    {
        serveFiles(entries);
        listed = entries;
    }

    // Which listed targets hold their listed content, as a string of '1' and '0'.
    std::string installed() const { return installedMarks(listed); }

    Status runPass()
    {
        // The recordings cover one pass only: tests that loop over cases call this repeatedly and
        // compare whole vectors.
        statuses.clear();
        progress.clear();
        installedAtStatus.clear();
        details.clear();
        return updateFiles([this](double value) { progress.push_back(value); },
                           [this](const std::string& text) {
                               // Texts about a stage of the pass as a whole are left out, so the
                               // expected lists hold only the texts about single entries.
                               if (!test::isPassStageText(text)) {
                                   statuses.push_back(text);
                                   // Taken inside the callback, so installedAtStatus[k] is the
                                   // state of the disk when statuses[k] was shown.
                                   installedAtStatus.push_back(installed());
                               }
                           },
                           [this](const TransferProgress& value) { details.push_back(value); });
    }

    std::vector<Entry> listed;
    std::vector<std::string> statuses;
    std::vector<std::string> installedAtStatus;
    std::vector<double> progress;
    std::vector<TransferProgress> details;
};

// Transfers may finish in any order, but installs, statuses and progress must follow the list. A
// pass that fetched one file at a time would be left waiting at f0, whose reply depends on
// requests for f1 to f4.
TEST_F(PassAheadTest, InstallsAndReportsInListOrderWhenLaterFilesAnswerFirst)
{
    // Each file's reply waits until every later file's reply has been sent, so the server answers
    // f4 first and f0 last; f2 is several MiB.
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 5; ++i) {
        entries.push_back({"f" + std::to_string(i), "data/f" + std::to_string(i),
                           "/f" + std::to_string(i), contentOf(i, i == 2 ? 3 << 20 : 0)});
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Reply reply = Reply::text(entries[i].content);
        // f0 waits for f1 to f4, f3 only for f4, and f4 for none, which fixes the answer order as
        // f4 down to f0.
        for (std::size_t later = i + 1; later < entries.size(); ++later) {
            reply.answerAfter.push_back(entries[later].route);
        }
        server.route(entries[i].route, reply);
    }
    list(entries);

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    std::vector<std::string> answered;
    for (const auto& answer : server.answers()) {
        // The list itself is fetched from the same server and is not part of the order under test.
        if (answer.target != "/filelist.json") {
            answered.push_back(answer.target);
        }
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"/f4", "/f3", "/f2", "/f1", "/f0"}));
    std::vector<std::string> expectedStatuses;
    std::vector<std::string> expectedInstalled;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        expectedStatuses.push_back("Kontrol ediliyor: " + entries[i].name);
        expectedStatuses.push_back("İndiriliyor: " + entries[i].name);
        // Shown before the entry is installed, and after every earlier one is.
        const std::string marks = std::string(i, '1') + std::string(entries.size() - i, '0');
        // Two equal marks, one for each of the entry's two statuses: for i = 2 both are "11000".
        expectedInstalled.insert(expectedInstalled.end(), {marks, marks});
    }
    EXPECT_EQ(statuses, expectedStatuses);
    EXPECT_EQ(installedAtStatus, expectedInstalled);
    // A starting 0, then each fifth twice. The comparison is exact, so the values must equal these
    // literals to the last bit; adding up 0.2 three times, for example, would not give 0.6.
    EXPECT_EQ(progress, (std::vector<double>{0, 0.2, 0.2, 0.4, 0.4, 0.6, 0.6, 0.8, 0.8, 1, 1}));
    EXPECT_EQ(installed(), "11111");
    EXPECT_TRUE(stagingFilesBelow(".").empty());
}

// f2 fails while later files are already received or in flight. The pass must report f2's error,
// leave f0 and f1 installed, and install nothing after them.
TEST_F(PassAheadTest, FailureStopsAtItsEntryAndCancelsTheTransfersAhead)
{
    struct Case {
        std::string name;
        Reply failing;
        std::string error;
    };
    Reply wrongContent = Reply::text("not the listed content");
    const std::string cuts = "cut without a validator";
    // Longer than the content listed for f2, but the connection breaks before the body is
    // complete, so the expected error is the write error and not the digest mismatch.
    Reply cut = Reply::text(contentOf(2, 200000));
    cut.cutMidBody = true;
    // The errors are compared as prefixes, which leaves open the detail that follows "yazma
    // hatası: " in the last case.
    const std::vector<Case> cases = {
        {"not found", Reply::withStatus(404, "Not Found"),
         "indirme hatası (f2): sunucu hatası: 404 Not Found"},
        {"other content", wrongContent,
         "indirme hatası (f2): indirilen dosyanın SHA-256 özeti listedekiyle uyuşmuyor"},
        {cuts, cut, "indirme hatası (f2): yazma hatası: "},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        // Routes of their own for each case, so that the server holds f2 for this case's f3 and
        // f4.
        const std::string prefix = "/case" + std::to_string(k);
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < 6; ++i) {
            entries.push_back({"f" + std::to_string(i), "f" + std::to_string(i),
                               prefix + "/f" + std::to_string(i),
                               contentOf(i, i == 5 ? 1 << 20 : 0)});
            // Removes what the previous case installed; otherwise f0 and f1 would already be
            // current and would not go through the download statuses counted below.
            fs::remove(entries.back().path);
            server.route(entries.back().route, Reply::text(entries.back().content));
        }
        list(entries);
        // f3 and f4 arrive whole before f2 fails; f5 stops halfway and stays in flight.
        Reply failing = c.failing;
        failing.answerAfter = {entries[3].route, entries[4].route};
        // Replaces the plain reply that the loop above gave to f2.
        server.route(entries[2].route, failing);
        Reply stalled = Reply::text(entries[5].content);
        // Far longer than the rest of the case should need, so f5 is still unfinished when f2
        // fails.
        stalled.stallAfterHalf = std::chrono::seconds(60);
        server.route(entries[5].route, stalled);

        const auto error = runPass();

        ASSERT_FALSE(error.ok());
        EXPECT_TRUE(error.error().text.starts_with(c.error)) << error.error().text;
        // Two each for f0, f1 and f2. The files after f2 were requested but never had their turn,
        // so they show no status.
        EXPECT_EQ(statuses.size(), 6u);
        EXPECT_EQ(statuses.back(), "İndiriliyor: f2");
        // Two of the six entries were finished when the pass stopped.
        EXPECT_DOUBLE_EQ(progress.back(), 2.0 / 6);
        // One request each shows that f3 and f4 really were fetched ahead, although neither is
        // installed.
        EXPECT_EQ(server.requestCount(entries[3].route), 1);
        EXPECT_EQ(server.requestCount(entries[4].route), 1);
        EXPECT_EQ(installed(), "110000");
        for (std::size_t later = 2; later < entries.size(); ++later) {
            EXPECT_FALSE(fs::exists(entries[later].path)) << entries[later].path;
        }
        // What stays is only what a later pass resumes: the cut f2, and f5 if its first half
        // had arrived when the pass ended.
        for (const std::string& found : stagingFilesBelow(".")) {
            const std::string name = fs::path(found).filename().string();
            bool resumable = false;
            for (const std::size_t i : {std::size_t{2}, std::size_t{5}}) {
                const StagingNames names = stagingNamesFor(entries[i].path);
                resumable = resumable || name == names.part.filename().string() ||
                            name == names.record.filename().string();
            }
            EXPECT_TRUE(resumable) << found;
        }
        // Of the three failures only the cut leaves a record for f2; after a 404 or a wrong digest
        // there is nothing to continue from.
        EXPECT_EQ(fs::exists(stagingNamesFor(entries[2].path).record), c.name == cuts)
            << "a cut transfer without a validator is resumed with a plain Range";
    }
}

// Fetching ahead is wrong when an earlier entry changes what a later one finds at its path. Each
// case pairs two such entries, and the statuses and request counts show that the second was
// handled after the first was installed.
TEST_F(PassAheadTest, EntriesThatTouchTheSameFileWaitForTheirTurn)
{
#ifdef _WIN32
    GTEST_SKIP() << test::noSymbolicLinks;
#endif
    fs::create_directory("real");
    fs::create_directory_symlink("real", "inlink");
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::vector<std::string> statuses;
        std::string error; // a prefix; empty when the pass succeeds
        int requests;      // of the route "/same"
    };
    const std::string same = "same content";
    // In the first case b is the file a has just installed, so it is found current and "/same" is
    // requested once, not twice. In the others the first entry puts a file where the second needs
    // a folder, or a folder where it needs a file, so the second fails.
    const std::vector<Case> cases = {
        {"one file through a link and directly",
         {{"a", "real/a", "/same", same}, {"b", "inlink/a", "/same", same}},
         {"Kontrol ediliyor: a", "İndiriliyor: a", "Kontrol ediliyor: b", "Güncel: b"},
         "",
         1},
        {"a file, then a file below it",
         {{"a", "blocker", "/same", same}, {"b", "blocker/inner", "/other", "other"}},
         {"Kontrol ediliyor: a", "İndiriliyor: a", "Kontrol ediliyor: b", "İndiriliyor: b"},
         "indirme hatası (b): klasör oluşturulamadı: ",
         1},
        {"a file, then its folder",
         {{"a", "folder/inner", "/same", same}, {"b", "folder", "/other", "other"}},
         {"Kontrol ediliyor: a", "İndiriliyor: a", "Kontrol ediliyor: b", "İndiriliyor: b"},
         "indirme hatası (b): dosya oluşturulamadı: open folder: Is a directory",
         1},
    };
    server.route("/same", Reply::text(same));
    server.route("/other", Reply::text("other"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's counts run on across the cases, so only the difference belongs to this one.
        const int before = server.requestCount("/same");
        list(c.entries);

        const auto error = runPass();

        if (c.error.empty()) {
            ASSERT_TRUE(error.ok()) << error.error().text;
        } else {
            ASSERT_FALSE(error.ok());
            EXPECT_TRUE(error.error().text.starts_with(c.error)) << error.error().text;
        }
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(server.requestCount("/same") - before, c.requests);
        // The first entry stays installed even when the second one fails.
        EXPECT_EQ(readFile(c.entries[0].path), same);
    }
}

// The list and 40 files make at least 41 requests, so staying within seven connections is possible
// only if connections are reused.
TEST_F(PassAheadTest, ManyFilesShareAFewKeptOpenConnections)
{
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 40; ++i) {
        entries.push_back({"f" + std::to_string(i), "many/f" + std::to_string(i),
                           "/f" + std::to_string(i), contentOf(i)});
        server.route(entries.back().route, Reply::text(entries.back().content));
    }
    list(entries);

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(installed(), std::string(40, '1'));
    // The list's connection and at most one for each of the six transfers at once.
    EXPECT_LE(server.connectionCount(), 7);
}

// Byte reports must name the entry whose turn it is, never go backwards within a file, and never
// return to an earlier entry, even though later files may arrive while the big one trickles in.
TEST_F(PassAheadTest, TransferProgressCountsTheBytesOfTheFileAtHand)
{
    Reply trickled = Reply::text(contentOf(1, 3 << 20));
    trickled.tricklePieces = 6;
    trickled.trickleInterval = std::chrono::milliseconds(30);
    const std::vector<Entry> entries = {
        {"current", "current.pak", "/current", "kept as it is"},
        {"big", "big.pak", "/big", trickled.body},
        {"small", "small.pak", "/small", "small body"},
        {"empty", "empty.pak", "/empty", ""},
    };
    // Makes entry 0 current before the pass, so it needs no transfer and no report may carry index
    // 0.
    writeFile("current.pak", "kept as it is");
    server.route("/big", trickled);
    server.route("/small", Reply::text("small body"));
    server.route("/empty", Reply::text(""));
    list(entries);

    const auto error = runPass();

    ASSERT_TRUE(error.ok()) << error.error().text;
    ASSERT_FALSE(details.empty());
    std::size_t previousIndex = 1;
    std::uint64_t previousDone = 0;
    for (const TransferProgress& detail : details) {
        SCOPED_TRACE(detail.name + " " + std::to_string(detail.done));
        ASSERT_GE(detail.index, 1u);
        ASSERT_LT(detail.index, entries.size());
        const Entry& entry = entries[detail.index];
        EXPECT_EQ(detail.name, entry.name);
        EXPECT_EQ(detail.count, entries.size());
        ASSERT_TRUE(detail.total.has_value());
        EXPECT_EQ(*detail.total, entry.content.size());
        EXPECT_LE(detail.done, *detail.total);
        ASSERT_GE(detail.index, previousIndex);
        // The byte count may fall only when the index moves on, since each file starts its own
        // count.
        if (detail.index == previousIndex) {
            EXPECT_GE(detail.done, previousDone);
        }
        previousIndex = detail.index;
        previousDone = detail.done;
    }
    // Every downloaded file ends with its whole size.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // A start value that no listed size equals: with 0, the empty file would pass even if it
        // had never been reported.
        std::uint64_t last = UINT64_MAX;
        for (const TransferProgress& detail : details) {
            if (detail.index == i) {
                last = detail.done;
            }
        }
        EXPECT_EQ(last, entries[i].content.size()) << entries[i].name;
    }
}

} // namespace
} // namespace vorn
