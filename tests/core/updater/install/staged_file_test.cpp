#include "core/updater/install/install.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

using StagedFileTest = test::TempDirTest;

// The install renames the file that was checked and nothing else: a file put at the staging name
// in its place (by another program, or a pass that should not have run) does not reach the target,
// and stays where it is. (A file of the same size made within the file system's clock tick on a
// reused file number cannot be told apart; the lock keeps passes from doing that.)
TEST_F(StagedFileTest, OnlyTheCheckedFileIsInstalled)
{
    const fs::path part = ".vorn-0123456789ab.part";
    writeFile("a.pak", "former");
    writeFile(part, "checked");
    StagedFile moved(part, {}, "a.pak", std::nullopt);
    StagedFile kept = std::move(moved);
    // Same name, another file.
    fs::remove(part);
    writeFile(part, "changed content");

    const Status refused = kept.install();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::Disk);
    EXPECT_EQ(refused.error().text,
              "dosya oluşturulamadı: rename a.pak: the staging file was replaced after it was "
              "checked");
    EXPECT_EQ(readFile("a.pak"), "former");
    EXPECT_EQ(readFile(part), "changed content");

    StagedFile checked(part, {}, "a.pak", std::nullopt);
    ASSERT_TRUE(checked.install().ok());
    EXPECT_EQ(readFile("a.pak"), "changed content");
    EXPECT_FALSE(fs::exists(part));
}

} // namespace
} // namespace vorn
