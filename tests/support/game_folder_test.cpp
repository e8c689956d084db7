/*
 * Builds file lists for launcher tests and inspects the folder afterwards. serveFiles turns each
 * ListedFile into an entry through listEntry, and both serveList overloads end at the one route
 * that SetUp put into the configuration. Relative paths resolve against the game folder, which
 * SetUp makes the working directory.
 */
#include "tests/support/game_folder_test.h"

#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <utility>

namespace vorn::test {

void GameFolderTest::SetUp()
{
    LauncherTest::SetUp();
    std::filesystem::create_directory("game");
    std::filesystem::current_path("game");
    configure(
        [&](LauncherConfig& config) { config.Server.FilelistURL = server.url("/filelist.json"); });
}

void GameFolderTest::serveList(const nlohmann::json& list)
{
    serveList(list.dump());
}

void GameFolderTest::serveList(std::string body)
{
    server.route("/filelist.json", HttpServer::Reply::text(std::move(body)));
}

nlohmann::json GameFolderTest::listEntry(const std::string& name, const std::string& path,
                                         const std::string& route, const std::string& content) const
{
    return {
        {"name", name}, {"path", path}, {"url", server.url(route)}, {"sha256", digestOf(content)}};
}

void GameFolderTest::serveFiles(const std::vector<ListedFile>& files, ListedSizes sizes)
{
    nlohmann::json document;
    document["files"] = nlohmann::json::array();
    for (const ListedFile& file : files) {
        nlohmann::json item = listEntry(file.name, file.path, file.route, file.content);
        if (sizes == ListedSizes::Yes) {
            // Counted in bytes; with ListedSizes::No the entry has no "size" key at all, rather
            // than a zero.
            item["size"] = file.content.size();
        }
        document["files"].push_back(item);
    }
    serveList(document);
}

std::string GameFolderTest::installedMarks(const std::vector<ListedFile>& files)
{
    std::string marks;
    for (const ListedFile& file : files) {
        // The file type is tested first, so readFile runs only on a regular file; a missing file
        // or a directory gives '0'. With three files of which the second differs, the result is
        // "101".
        marks += std::filesystem::is_regular_file(file.path) && readFile(file.path) == file.content
                     ? '1'
                     : '0';
    }
    return marks;
}

std::vector<std::string> stagingFilesBelow(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    // Throws when the folder does not exist. The order of the results is unspecified, so sort them
    // before comparing.
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (isStagingFileName(item.path().filename().string())) {
            found.push_back(item.path().string());
        }
    }
    return found;
}

} // namespace vorn::test
