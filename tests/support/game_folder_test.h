#pragma once

#include "tests/support/http_server.h"
#include "tests/support/launcher_test.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test {

// A launcher test run from "game", a folder of its own inside the temporary folder, so that
// what lies beside the game folder shows what climbing out of it would reach. A web server on
// 127.0.0.1 serves the file list at "/filelist.json", the address the configuration names.
class GameFolderTest : public LauncherTest {
protected:
    void SetUp() override;

    // Serves the document as the file list.
    void serveList(const nlohmann::json& list);
    void serveList(std::string body);

    // One entry of a file list: `content`'s digest is listed, and the URL is the server's route.
    nlohmann::json listEntry(const std::string& name, const std::string& path,
                             const std::string& route, const std::string& content) const;

    // A file of a list the test serves: listed with its content's digest, the URL its route.
    struct ListedFile {
        std::string name;
        std::string path;
        std::string route;
        std::string content;
    };
    enum class ListedSizes { No, Yes };
    // Serves `files` as the file list, each with its size where `sizes` says so; the routes are
    // the test's to set.
    void serveFiles(const std::vector<ListedFile>& files, ListedSizes sizes = ListedSizes::No);
    // Which of `files` hold their content at their paths, in order, as a string of '1' and '0'.
    static std::string installedMarks(const std::vector<ListedFile>& files);

    HttpServer server;
};

// The staging files and resume records anywhere below `folder`.
std::vector<std::string> stagingFilesBelow(const std::filesystem::path& folder);

} // namespace vorn::test
