/*
 * Checks that an update pass follows symbolic links only while they stay inside the game folder.
 * The fixture lists several paths that share one content and one route, runs a pass and returns
 * its per-entry statuses; the test then looks at both sides of the links.
 */
#include "core/launcher/config.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/pass_statuses.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::readFile;
using test::writeFile;

class SyncPassLinksTest : public test::GameFolderTest {
protected:
    // Lists every path with the same content and runs a pass; returns its status texts.
    std::vector<std::string> runPassOver(const std::vector<std::string>& paths)
    {
        // Written beside the game folder, not in it, so the file used for the digest is not among
        // those the pass works on.
        writeFile("../content", content);
        const std::string digest = computeFileHash("../content");
        server.route("/file", HttpServer::Reply::text(content));
        nlohmann::json list;
        list["files"] = nlohmann::json::array();
        for (const std::string& path : paths) {
            list["files"].push_back(
                {{"name", path}, {"path", path}, {"url", server.url("/file")}, {"sha256", digest}});
        }
        server.route("/filelist.json", HttpServer::Reply::text(list.dump()));
        std::vector<std::string> statuses;
        const Status status = updateFiles({}, [&](const std::string& text) {
            if (!test::isPassStageText(text)) {
                statuses.push_back(text);
            }
        });
        // Does not end the test on failure, so the statuses are still returned and compared.
        EXPECT_TRUE(status.ok()) << status.error().text;
        return statuses;
    }

    // Differs from the "old" text placed outside, so a write through a link would show.
    const std::string content = "new content";
};

TEST_F(SyncPassLinksTest, NothingIsWrittenThroughALinkLeadingOutside)
{
#ifdef _WIN32
    GTEST_SKIP() << test::noSymbolicLinks;
#endif
    writeFile("../outside/target.txt", "old");
    fs::create_directory("real");
    fs::create_directory_symlink(fs::absolute("../outside"), "link");
    fs::create_directory_symlink("real", "inlink");
    fs::create_symlink("../outside/target.txt", "outfile");

    // The first path lies below a link leading outside, the second would also need a new folder
    // there, and the third is itself a link to an outside file. Only the last one resolves to a
    // place inside, real/inside.txt.
    const auto statuses =
        runPassOver({"link/escape.txt", "link/new/deep.txt", "outfile", "inlink/inside.txt"});

    // The three entries leading outside show no status at all and do not make the pass fail.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Kontrol ediliyor: inlink/inside.txt",
                                                  "İndiriliyor: inlink/inside.txt"}));
    EXPECT_FALSE(fs::exists("../outside/escape.txt"));
    EXPECT_FALSE(fs::exists("../outside/new"));
    EXPECT_EQ(readFile("../outside/target.txt"), "old");
    // The link must also not be replaced by a regular file of the same name.
    EXPECT_TRUE(fs::is_symlink("outfile"));
    // A link that stays inside is followed.
    EXPECT_EQ(readFile("real/inside.txt"), content);
}

} // namespace
} // namespace vorn
