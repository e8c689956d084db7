/*
 * Checks which paths of an old release are missing from a new one and how they are written as a
 * removal list. The first tests call the functions directly with tables of paths; the others run
 * the publish program's `removals` command. Their fixture writes an old and a new folder and a
 * JSON list of each, so either side can be given as a folder or as a list.
 */
#include "core/publish/file_list_writer.h"
#include "core/publish/removals.h"
#include "tests/core/publish/publish_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::runPublish;
using test::writeFile;

TEST(RemovalsTest, PathsOnlyTheOldReleaseHas)
{
    struct Case {
        std::string name;
        std::vector<std::string> oldPaths;
        std::vector<std::string> newPaths;
        std::vector<std::string> removed;
    };
    // The order is by bytes: "ç" starts with 0xC3 in UTF-8 and so comes after "z" (0x7A).
    const std::vector<Case> cases = {
        {"nothing gone", {"a", "b/c"}, {"b/c", "a", "d"}, {}},
        {"gone files, sorted", {"z.pak", "b/c", "a", "ç.pak"}, {"a"}, {"b/c", "z.pak", "ç.pak"}},
        {"listed twice", {"x", "x"}, {}, {"x"}},
        {"another letter case is the same file on Windows",
         {"Data/A.pak", "İ.pak", "gone.pak"},
         {"data/a.PAK", "i.pak"},
         {"gone.pak"}},
        {"empty old release", {}, {"a"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathsToRemove(c.oldPaths, c.newPaths), c.removed);
    }
}

TEST(RemovalsTest, PathsThatALineOfTheRemovalListCannotName)
{
    struct Case {
        std::string path;
        bool fits;
    };
    // A "#" matters only at the start and blanks only at the ends: "x#y" and "a b/c d.pak" fit,
    // "#comment" and "trail " do not.
    const std::vector<Case> cases = {
        {"a.pak", true},        {"a b/c d.pak", true}, {"şarkı.ogg", true}, {"x#y", true},
        {"#comment", false},    {" lead", false},      {"trail ", false},   {"tab\t", false},
        {"line\nbreak", false}, {"cr\r", false},       {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fitsRemovalLine(c.path), c.fits);
    }
    EXPECT_EQ(removalListText({"a", "b/c"}), "a\nb/c\n");
    EXPECT_EQ(removalListText({}), "");
}

class RemovalsProgramTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        for (const char* path : {"old/keep.pak", "old/gone.pak", "old/eski harita/ş.jpg",
                                 "old/Data/Case.pak", "old/filelist.json"}) {
            writeFile(path, path);
        }
        for (const char* path : {"new/keep.pak", "new/yeni.pak", "new/data/case.pak"}) {
            writeFile(path, path);
        }
        writeList("old", "old.json");
        writeList("new", "new.json");
    }

    static void writeList(const std::string& folder, const std::string& file)
    {
        auto walked = walkReleaseFolder(folder);
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void,
        // and a failure here ends the helper but not SetUp.
        ASSERT_TRUE(walked.ok());
        auto list = listReleaseFolder(*walked, "http://h/");
        ASSERT_TRUE(list.ok());
        writeFile(file, fileListJSON(*list));
    }
};

TEST_F(RemovalsProgramTest, FoldersListsAndMixed)
{
    // Data/Case.pak is absent because data/case.pak in the new folder is the same file, and the
    // old folder's filelist.json is not named though the new folder has none.
    const std::string expected = "eski harita/ş.jpg\ngone.pak\n";
    for (const auto& [oldSource, newSource] : std::vector<std::pair<std::string, std::string>>{
             {"old", "new"}, {"old.json", "new.json"}, {"old", "new.json"}, {"old.json", "new"}}) {
        SCOPED_TRACE(oldSource + " " + newSource);
        const auto run = runPublish({"removals", oldSource, newSource});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, expected);
    }
}

TEST_F(RemovalsProgramTest, ListedPathsAreCleanedAndUnwritableOnesReported)
{
    writeFile("hostile.json", R"({"files":[{"path":"../x"},{"path":"a\\b.pak"},)"
                              R"({"path":"./c.pak"},{"path":"#d.pak"},{"path":"C:/e"}]})");
    writeFile("empty.json", R"({"files":[]})");

    const auto run = runPublish({"removals", "hostile.json", "empty.json"});

    EXPECT_EQ(run.exitCode, 1);
    // "../x" and "C:/e" are left out, while a\b.pak and ./c.pak come out in their plain form. The
    // good paths are printed even though the run ends with 1.
    EXPECT_EQ(run.out, "a/b.pak\nc.pak\n");
    EXPECT_NE(run.err.find("\"#d.pak\" cannot be written as a line of delete.txt"),
              std::string::npos)
        << run.err;
}

TEST_F(RemovalsProgramTest, UnreadableSources)
{
    writeFile("text.txt", "not a list");
    for (const std::string source : {"missing.json", "text.txt"}) {
        SCOPED_TRACE(source);
        const auto run = runPublish({"removals", source, "new"});
        EXPECT_EQ(run.exitCode, 1);
        // Standard output is the removal list itself, so a failed run must leave it empty and put
        // the reason on standard error.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(source), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace vorn
