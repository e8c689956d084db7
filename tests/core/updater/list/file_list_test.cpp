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

} // namespace
} // namespace vorn
