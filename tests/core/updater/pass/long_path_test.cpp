#include "core/common/file_io.h"
#include "core/launcher/config.h"
#include "core/launcher/file_removal.h"
#include "core/platform/file_ops.h"
#include "core/platform/paths.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using Reply = HttpServer::Reply;

// Windows refuses a path of 260 characters or more (a folder to create from 248 on) unless it
// is given in its long form; the launcher must install, hash and remove such files all the same.
class LongPathTest : public test::GameFolderTest {
protected:
    void SetUp() override
    {
        GameFolderTest::SetUp();
        configure([&](LauncherConfig& config) { config.Server.BaseURL = server.url("/"); });
    }

    // The folders of a listed path whose file's absolute path is exactly `length` characters
    // long, outermost first: folders of 60 characters, the last ones sharing what is left.
    static std::vector<std::string> foldersFor(std::size_t length, const std::string& fileName)
    {
        constexpr std::size_t folderLength = 60;
        const std::size_t gameFolder = pathToUtf8(fs::current_path()).size() + 1;
        std::size_t room = length - gameFolder - fileName.size();
        std::vector<std::string> folders;
        std::string path;
        while (room > 0) {
            // Each folder takes its name and a separator.
            std::size_t take = room >= 2 * folderLength ? folderLength : room;
            if (room > folderLength && room < 2 * folderLength) {
                take = room / 2;
            }
            std::string name = "klasor-" + std::to_string(folders.size()) + "-";
            name.resize(take - 1, 'x');
            path += name;
            folders.push_back(path);
            path += '/';
            room -= take;
        }
        return folders;
    }
};

TEST_F(LongPathTest, FileIsInstalledHashedAndRemoved)
{
    struct Case {
        std::size_t length; // of the file's absolute path
        std::string file;
    };
    const std::vector<Case> cases = {
        // The file's path stays below 260, the staging files beside it do not.
        {250, "a.pak"},
        {320, "harita.pak"},
        {1000, "ses.ogg"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<std::string> folders = foldersFor(c.length, c.file);
        const std::string path = folders.back() + "/" + c.file;
        SCOPED_TRACE(c.length);
        ASSERT_EQ(pathToUtf8(fs::current_path() / pathFromUtf8(path)).size(), c.length);
        const std::string route = "/files/" + std::to_string(i);
        const std::string content = "uzun yol " + std::to_string(i);
        server.route(route, Reply::text(content));
        serveList({{"files", {listEntry(c.file, path, route, content)}}});

        const Status first = updateFiles({}, {});
        ASSERT_TRUE(first.ok()) << first.error().text;
        EXPECT_EQ(server.requestCount(route), 1);
        const auto installed = readWholeFile(path);
        ASSERT_TRUE(installed.ok()) << installed.error().text;
        EXPECT_EQ(*installed, content);
        const StagingNames staging = stagingNamesFor(path);
        for (const fs::path& name : {staging.part, staging.record}) {
            std::error_code error;
            EXPECT_EQ(platform::symlinkStatus(name, error).type(), fs::file_type::not_found)
                << pathToUtf8(name);
        }
        EXPECT_EQ(computeFileHash(path), test::digestOf(content));

        const Status second = updateFiles({}, {});
        ASSERT_TRUE(second.ok()) << second.error().text;
        EXPECT_EQ(server.requestCount(route), 1) << "a current file is fetched again";

        // The file, then its folders from the innermost out: each is empty when its turn comes.
        std::string list = path + "\n";
        std::string removed = "Dosya silindi: " + path + "\n";
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
            list += *folder + "\n";
            removed += "Dosya silindi: " + *folder + "\n";
        }
        server.route("/delete.txt", Reply::text(list));
        testing::internal::CaptureStdout();
        deleteFilesOnStartup();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), removed);
        std::error_code error;
        EXPECT_EQ(platform::symlinkStatus(pathFromUtf8(folders.front()), error).type(),
                  fs::file_type::not_found);
    }
}

// The long form is only ever handed to the system: the path guard, the places it finds and the
// texts the player reads keep the listed path.
TEST_F(LongPathTest, GuardAndTextsKeepTheListedPath)
{
    const std::vector<std::string> folders = foldersFor(400, "x.pak");
    const std::string path = folders.back() + "/x.pak";
    std::filesystem::path place;
    EXPECT_EQ(PathGuard().clean(path, FinalLink::Follow, &place), path);
    EXPECT_EQ(
        pathToUtf8(place),
        pathToUtf8((fs::canonical(fs::current_path()) / pathFromUtf8(path)).make_preferred()));

    // A file where the outermost folder should be: creating the folders fails.
    test::writeFile(pathFromUtf8(folders.front()), "engel");
    server.route("/x", Reply::text("x"));
    serveList({{"files", {listEntry("x.pak", path, "/x", "x")}}});
    const Status outcome = updateFiles({}, {});
    ASSERT_FALSE(outcome.ok());
    const std::string& text = outcome.error().text;
    EXPECT_NE(text.find("mkdir " + folders.back() + ": "), std::string::npos) << text;
    EXPECT_EQ(text.find(R"(\\?\)"), std::string::npos) << text;
}

// What earlier passes left in a folder far past 260 characters is cleaned up as anywhere else:
// files at staging names that no listed file claims go, a listed file's own are kept for it (and
// found), anything else stays.
TEST_F(LongPathTest, StagingLeftoversBelowALongPathAreCleanedUp)
{
    for (const std::size_t length : {std::size_t{0}, std::size_t{320}}) {
        SCOPED_TRACE(length);
        const std::vector<std::string> folders =
            length == 0 ? std::vector<std::string>{"veri"} : foldersFor(length, "a.pak");
        const std::string& folder = folders.back();
        const std::string path = folder + "/a.pak";
        ASSERT_GE(pathToUtf8(fs::current_path() / pathFromUtf8(path)).size(), length);
        const StagingNames own = stagingNamesFor(path);
        struct Case {
            fs::path file;
            bool kept;
        };
        const std::vector<Case> cases = {
            {own.part, true},
            {own.record, true},
            {pathFromUtf8(folder + "/.vorn-0123456789ab.part"), false},
            {pathFromUtf8(folder + "/.vorn-0123456789ab.resume"), false},
            {pathFromUtf8(folder + "/.vorn-0123456789ab.patch"), false},
            {pathFromUtf8(folder + "/.vorn-0123456789ab.old"), false},
            {pathFromUtf8(folder + "/.vorn-0123456789ab.old.txt"), true},
            {pathFromUtf8(path), true},
        };
        std::error_code error;
        platform::createDirectories(pathFromUtf8(folder), error);
        ASSERT_FALSE(error) << error.message();
        for (const Case& c : cases) {
            std::FILE* file = openFile(c.file, "wb");
            ASSERT_NE(file, nullptr) << pathToUtf8(c.file);
            std::fputs("left behind", file);
            std::fclose(file);
        }

        const StagingStem stem = stagingStemFor(path);
        const std::vector<Leftovers> found = cleanUpStaging({{&path, &stem}});
        EXPECT_EQ(found, std::vector<Leftovers>{Leftovers::Found});
        for (const Case& c : cases) {
            SCOPED_TRACE(pathToUtf8(c.file.filename()));
            EXPECT_EQ(platform::symlinkStatus(c.file, error).type(),
                      c.kept ? fs::file_type::regular : fs::file_type::not_found);
        }

        // The folders emptied from the innermost out: the temporary folder's removal goes through
        // std::filesystem, which does not reach a long path on Windows.
        for (const Case& c : cases) {
            platform::removePath(c.file, error);
        }
        for (auto at = folders.rbegin(); at != folders.rend(); ++at) {
            EXPECT_TRUE(platform::removePath(pathFromUtf8(*at), error)) << *at;
        }
    }
}

} // namespace
} // namespace vorn
