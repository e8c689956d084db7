/*
 * Moves each test into its own game folder and points the launcher's configuration at a file list
 * on the test's server. Tests build entries with listEntry and publish them with serveList.
 */
#include "tests/support/game_folder_test.h"

#include "tests/support/digest.h"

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
    // Only describes the file: the test must serve `content` at `route` itself, and serving
    // something else there makes the digest mismatch.
    return {
        {"name", name}, {"path", path}, {"url", server.url(route)}, {"sha256", digestOf(content)}};
}

} // namespace vorn::test
