/*
 * The launcher reads its icon from the configured path, then icon.png, then icon.ico, and takes
 * the first that can be read as a file. Each case lays out a different set of files and compares
 * the bytes returned.
 */
#include "core/launcher/icon.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

class IconTest : public test::TempDirTest {};

TEST_F(IconTest, FirstReadableCandidateWins)
{
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::string configured;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"configured path", {"mine.ico", "icon.png", "icon.ico"}, "mine.ico", "mine.ico"},
        {"configured path unreadable",
         {"icon.png", "icon.ico"},
         "C:\\VornTR\\icon.ico",
         "icon.png"},
        {"nothing configured", {"icon.png", "icon.ico"}, "", "icon.png"},
        {"only the .ico", {"icon.ico"}, "", "icon.ico"},
        {"a folder is passed over", {"icon.ico"}, "sub", "icon.ico"},
        {"none", {}, "missing.ico", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"mine.ico", "icon.png", "icon.ico", "sub"}) {
            // All cases share one folder, so what the previous case left must go first; names that
            // don't exist are no error for remove_all.
            std::filesystem::remove_all(name);
        }
        std::filesystem::create_directory("sub");
        for (const std::string& name : c.present) {
            // The content names its own file, so the bytes show which candidate was read.
            test::writeFile(name, "bytes of " + name);
        }
        const auto bytes = readIconFile(c.configured);
        EXPECT_EQ(bytes, c.expected ? std::optional("bytes of " + *c.expected) : std::nullopt);
    }
}

} // namespace
} // namespace vorn
