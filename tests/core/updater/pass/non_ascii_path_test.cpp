#include "core/common/file_io.h"
#include "core/launcher/config.h"
#include "core/launcher/file_removal.h"
#include "core/updater/hashing/digest_cache.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using Reply = HttpServer::Reply;

// Listed paths are UTF-8 and reach the system as such: on Windows a narrow call would read them
// in the ANSI code page, so the file would be written under another name, hash as missing and be
// fetched again at every start.
class NonAsciiPathTest : public test::GameFolderTest {
protected:
    void SetUp() override
    {
        GameFolderTest::SetUp();
        configure([&](LauncherConfig& config) { config.Server.BaseURL = server.url("/"); });
    }

    // The names of the entries of a folder, in UTF-8.
    // The names in a folder, the lock file that passes hold left out.
    static std::vector<std::string> namesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::u8string name = entry.path().filename().u8string();
            if (entry.path().filename() != passLockFileName &&
                entry.path().filename() != digestCacheFileName) {
                names.emplace_back(name.begin(), name.end());
            }
        }
        return names;
    }
};

TEST_F(NonAsciiPathTest, FileIsFetchedOnceStaysCurrentAndIsRemoved)
{
    struct Case {
        std::string folder; // the listed path's folder, "" for the game folder itself
        std::string file;
    };
    const std::vector<Case> cases = {
        {"haritalar", "şehir İçi ğüöç.pak"},
        {"", "ş ı İ ğ ü ö ç.dat"},
        {"Işık Çarşısı/ses dosyaları", "Ünlü Öğe.ogg"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string path = c.folder.empty() ? c.file : c.folder + "/" + c.file;
        SCOPED_TRACE(path);
        const std::string route = "/files/" + std::to_string(i);
        const std::string content = "içerik " + std::to_string(i);
        server.route(route, Reply::text(content));
        serveList({{"files", {listEntry(c.file, path, route, content)}}});

        const Status first = updateFiles({}, {});
        ASSERT_TRUE(first.ok()) << first.error().text;
        EXPECT_EQ(server.requestCount(route), 1);
        EXPECT_EQ(test::readFile(pathFromUtf8(path)), content);
        // The name on disk is the listed one, letter for letter.
        EXPECT_EQ(namesIn(c.folder.empty() ? fs::path(".") : pathFromUtf8(c.folder)),
                  (std::vector<std::string>{c.file}));

        const Status second = updateFiles({}, {});
        ASSERT_TRUE(second.ok()) << second.error().text;
        EXPECT_EQ(server.requestCount(route), 1) << "a current file is fetched again";

        server.route("/delete.txt", Reply::text(path + "\n"));
        testing::internal::CaptureStdout();
        deleteFilesOnStartup();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dosya silindi: " + path + "\n");
        EXPECT_FALSE(fs::exists(pathFromUtf8(path)));
        if (!c.folder.empty()) {
            EXPECT_TRUE(fs::is_directory(pathFromUtf8(c.folder)));
            fs::remove_all(pathFromUtf8(c.folder.substr(0, c.folder.find('/'))));
        }
    }
}

} // namespace
} // namespace vorn
