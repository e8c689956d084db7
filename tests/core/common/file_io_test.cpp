#include "core/common/file_io.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

class FileExists : public test::TempDirTest {};

TEST_F(FileExists, OnlyAMissingPathIsMissing)
{
    test::writeFile("kale.png", "x");
    std::filesystem::create_directory("resources");
    struct Case {
        std::string path;
        bool exists;
    };
    const std::vector<Case> cases = {
        {"kale.png", true},
        {"resources", true},
        {"resources/", true},
        {"yok.png", false},
        {"resources/yok.png", false},
        {"yok/kale.png", false},
        // Some systems report a path through a file as "not a directory" rather than missing.
        {"kale.png/alt.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileExists(c.path), c.exists);
    }
}

} // namespace
} // namespace vorn
