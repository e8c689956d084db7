// Small files are written to their staging files by helpers once their bodies are whole in
// memory: the pass installs and reports them in list order all the same, names a failure found
// by a helper with the same text as one found as the body arrived, and a stop leaves the folder
// sound.

#include "core/net/http_client.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/report/progress_text.h"
#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/pass_statuses.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::readFile;
using test::stagingFilesBelow;
using Reply = HttpServer::Reply;

constexpr std::size_t kib = 1024;

class SmallFilesPassTest : public test::GameFolderTest {
protected:
    using Entry = ListedFile;

    // `count` files in nested folders, of sizes from a few bytes to past the small bodies' bound
    // (every tenth is a large one), each routed to its content; listed with sizes.
    std::vector<Entry> manyFiles(std::size_t count)
    {
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t size = i % 10 == 9 ? 100 * kib : 1 + (i * 7919) % (48 * kib);
            entries.push_back({"f" + std::to_string(i),
                               "data/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin",
                               "/f" + std::to_string(i),
                               test::randomBytes(size, static_cast<unsigned>(i + 1))});
            server.route(entries.back().route, Reply::text(entries.back().content));
        }
        return entries;
    }

    void list(const std::vector<Entry>& entries)
    {
        serveFiles(entries, ListedSizes::Yes);
        listed = entries;
    }

    // Which listed targets hold their listed content, as a string of '1' and '0'.
    std::string installed() const { return installedMarks(listed); }

    // Whether each status notes which targets are installed at that moment (read from disk).
    enum class Watch { Statuses, StatusesAndInstalls };

    Status pass(const PassOptions& options, Watch watch = Watch::Statuses,
                const std::function<void(const std::string&)>& seen = {})
    {
        statuses.clear();
        installedAtStatus.clear();
        net::HttpClient client;
        return runPass(client,
                       reportTo(nullptr,
                                [&](const std::string& text) {
                                    if (!test::isPassStageText(text)) {
                                        statuses.push_back(text);
                                        if (watch == Watch::StatusesAndInstalls) {
                                            installedAtStatus.push_back(installed());
                                        }
                                        if (seen) {
                                            seen(text);
                                        }
                                    }
                                }),
                       options);
    }

    // Only the staging files a later pass resumes stay: a part with its record, of a listed file.
    void expectOnlyResumableStaging() const
    {
        for (const std::string& found : stagingFilesBelow(".")) {
            const fs::path name = fs::path(found).filename();
            bool resumable = false;
            for (const Entry& entry : listed) {
                const StagingNames names = stagingNamesFor(entry.path);
                if (name == names.part.filename() || name == names.record.filename()) {
                    resumable = fs::exists(names.part) && fs::exists(names.record);
                }
            }
            EXPECT_TRUE(resumable) << found;
        }
    }

    std::vector<Entry> listed;
    std::vector<std::string> statuses;
    std::vector<std::string> installedAtStatus;
};

// Whatever the budget of bodies in memory (none, one small body's worth, the default), every file
// is installed whole, in list order, each after every earlier one and before the next is shown.
TEST_F(SmallFilesPassTest, ManySmallFilesAreInstalledInListOrderWhateverTheBudget)
{
    const std::vector<Entry> entries = manyFiles(60);
    list(entries);
    for (const std::size_t budget : {std::size_t{0}, 48 * kib, defaultSmallBodyBudget}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        fs::remove_all("data");
        PassOptions options;
        options.smallBodyBudget = budget;

        const Status status = pass(options, Watch::StatusesAndInstalls);

        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_EQ(installed(), std::string(entries.size(), '1'));
        ASSERT_EQ(statuses.size(), 2 * entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(statuses[2 * i], "Kontrol ediliyor: " + entries[i].name);
            EXPECT_EQ(statuses[2 * i + 1], "İndiriliyor: " + entries[i].name);
            const std::string marks = std::string(i, '1') + std::string(entries.size() - i, '0');
            EXPECT_EQ(installedAtStatus[2 * i], marks) << entries[i].name;
        }
        EXPECT_TRUE(stagingFilesBelow(".").empty());
    }
}

// A small file that a helper finds wrong, or cannot place, ends the pass at its entry with the
// text the player read before; files ahead that arrived whole are not installed, and none of
// their staging files stay.
TEST_F(SmallFilesPassTest, FailureFoundByAHelperEndsThePassAtItsEntry)
{
    struct Case {
        std::string name;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"other content",
         "indirme hatası (f2): indirilen dosyanın SHA-256 özeti listedekiyle uyuşmuyor"},
        {"a file where its folder should be", "indirme hatası (f2): klasör oluşturulamadı: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        fs::remove_all("blocked");
        std::vector<Entry> entries = manyFiles(8);
        if (c.name != "other content") {
            test::writeFile("blocked", "a file");
            entries[2].path = "blocked/f2.bin";
        }
        // f2 is answered once the files after it were sent.
        Reply held =
            Reply::text(c.name == "other content" ? std::string(entries[2].content.size(), 'x')
                                                  : entries[2].content);
        for (std::size_t later = 3; later < entries.size(); ++later) {
            held.answerAfter.push_back(entries[later].route);
        }
        server.route(entries[2].route, held);
        list(entries);

        const Status status = pass({});

        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().text.starts_with(c.error)) << status.error().text;
        EXPECT_EQ(statuses.back(), "İndiriliyor: f2");
        EXPECT_EQ(installed(), "11000000");
        expectOnlyResumableStaging();
        fs::remove("blocked");
        server.route(entries[2].route, Reply::text(entries[2].content));
    }
}

// A stop that comes while bodies wait for the helpers, or are being written, ends the pass at
// once: every target is either whole or untouched, and no staging file is left but those a
// later pass resumes.
TEST_F(SmallFilesPassTest, StopWhileBodiesWaitForTheHelpersLeavesTheFolderSound)
{
    const std::vector<Entry> entries = manyFiles(400);
    list(entries);
    std::stop_source stop;
    PassOptions options;
    options.stop = stop.get_token();

    const Status stopped = pass(options, Watch::Statuses, [&](const std::string& text) {
        if (text == "İndiriliyor: f3") {
            stop.request_stop();
        }
    });

    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().text, passStoppedText);
    // Nothing is installed after the stop, and nothing is half there.
    EXPECT_EQ(installed(), "111" + std::string(entries.size() - 3, '0'));
    for (const Entry& entry : entries) {
        if (fs::exists(entry.path)) {
            EXPECT_EQ(readFile(entry.path), entry.content) << entry.path;
        }
    }
    expectOnlyResumableStaging();

    const Status next = pass({});
    ASSERT_TRUE(next.ok()) << next.error().text;
    EXPECT_EQ(installed(), std::string(entries.size(), '1'));
    EXPECT_TRUE(stagingFilesBelow(".").empty());
}

} // namespace
} // namespace vorn
