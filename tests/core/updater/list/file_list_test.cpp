#include "core/updater/list/file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// The entries are read while the list is parsed; which "files" array counts, and which error
// the list gives, is as for any field read from a whole tree: the last one read counts, and the
// first error in document order ends the reading.
TEST(FileListTest, TheFilesArrayReadLastCountsAndTheFirstErrorEnds)
{
    const std::string a = R"({"path": "a", "url": "u", "sha256": ""})";
    const std::string b = R"({"path": "b", "url": "u", "sha256": ""})";
    struct Case {
        std::string text;
        std::vector<std::string> paths; // of the entries read
        std::string error;              // empty: read
    };
    const std::vector<Case> cases = {
        {"{\"files\": [" + a + "], \"Files\": [" + b + ", " + a + "]}", {"b", "a"}, ""},
        {"{\"files\": [" + a + "], \"files\": null}", {}, ""},
        {"{\"files\": [" + a + ", null]}", {"a", ""}, ""},
        {"{\"files\": [" + a + "], \"files\": 5}",
         {},
         "json: cannot unmarshal number into files of type array"},
        {"{\"files\": [" + a + ", {\"path\": 1}], \"files\": [" + b + "]}",
         {},
         "json: cannot unmarshal number into files[1].path of type string"},
        {"{\"release\": \"x\", \"files\": [{\"path\": 1}]}",
         {},
         "json: cannot unmarshal string into release of type int64"},
        {"{\"files\": [{\"path\": 1}], \"release\": \"x\"}",
         {},
         "json: cannot unmarshal number into files[0].path of type string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto list = parseFileList(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(list.ok());
            EXPECT_EQ(list.error().text, c.error);
            continue;
        }
        ASSERT_TRUE(list.ok()) << list.error().text;
        std::vector<std::string> paths;
        for (const FileEntry& entry : list->Files) {
            paths.emplace_back(entry.Path);
        }
        EXPECT_EQ(paths, c.paths);
    }
}

// The mirrors are a hint: a value of another type leaves them out instead of failing the list, so
// that what older launchers read is still read the same way.
TEST(FileListTest, MirrorsAreReadAsAHint)
{
    struct Case {
        std::string keys;
        std::string base;
        std::vector<std::string> mirrors;
    };
    const std::vector<Case> cases = {
        {R"("base_url": "https://a/r/", "mirrors": ["https://b/r/", "http://c/x"])",
         "https://a/r/",
         {"https://b/r/", "http://c/x"}},
        {R"("BASE_URL": "https://a/r", "Mirrors": ["https://b/r", 5, null, {}, "ftp://d/"])",
         "https://a/r",
         {"https://b/r", "ftp://d/"}},
        {R"("base_url": 3, "mirrors": "https://b/r/")", "", {}},
        {R"("base_url": null, "mirrors": null)", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const auto list = parseFileList("{" + c.keys + R"(, "files": []})");
        ASSERT_TRUE(list.ok()) << list.error().text;
        EXPECT_EQ(list->Servers.BaseURL, c.base);
        EXPECT_EQ(
            std::vector<std::string>(list->Servers.Mirrors.begin(), list->Servers.Mirrors.end()),
            c.mirrors);
    }
}

// An address below the base may come from each mirror under the same relative path; one outside
// it, or one that only shares the base's first letters, only from itself. Each address keeps its
// server's place, also when a mirror is left out.
TEST(FileListTest, SourcesAreTheMirrorsOfAnAddressBelowTheBase)
{
    const ListServers servers{"https://a.example/r",
                              {"https://b.example/m/", "ftp://c/", "HTTP://d/"}};
    struct Case {
        std::string url;
        std::vector<std::string> sources;
    };
    const std::vector<Case> cases = {
        {"https://a.example/r/data/x%20y.pak",
         {"https://a.example/r/data/x%20y.pak", "https://b.example/m/data/x%20y.pak",
          "HTTP://d/data/x%20y.pak"}},
        {"https://a.example/release/x", {"https://a.example/release/x"}},
        {"https://a.example/r", {"https://a.example/r"}},
        {"https://other.example/r/x", {"https://other.example/r/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(sourcesOf(servers, c.url), c.sources);
    }
    EXPECT_EQ(sourcesOf(ListServers{"", {"https://b/"}}, "https://a/r/x"),
              std::vector<std::string>{"https://a/r/x"});
    EXPECT_EQ(sourcesOf(ListServers{"ftp://a/r", {"https://b/"}}, "ftp://a/r/x"),
              std::vector<std::string>{"ftp://a/r/x"});
}

} // namespace
} // namespace vorn
