#include "core/common/text_arena.h"
#include "core/updater/list/file_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

// Views stay valid however many texts come after them, the longest ones too.
TEST(TextArenaTest, KeptTextsStayWhereTheyAre)
{
    TextArena arena;
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        texts.push_back("data/folder_" + std::to_string(i % 97) + "/file_" + std::to_string(i));
    }
    texts.push_back(std::string(std::size_t{1} << 20, 'x')); // longer than a block
    texts.emplace_back("after the long one");
    std::vector<std::string_view> kept;
    for (const std::string& text : texts) {
        kept.push_back(arena.keep(text));
    }
    EXPECT_TRUE(arena.keep("").empty());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(kept[i], texts[i]) << i;
        EXPECT_NE(kept[i].data(), texts[i].data()) << i;
    }
    EXPECT_LT(arena.capacity(), std::size_t{2} << 20);
}

// A copy of a list shares its texts, so its entries outlive the list they were read into.
TEST(TextArenaTest, AListCopiedOutlivesItsOriginal)
{
    std::optional<FileList> copy;
    {
        auto read =
            parseFileList(R"({"files":[{"name":"a","path":"data/a.pak",)"
                          R"("url":"http://h/a","sha256":"ab","chunk_index":"http://h/i"}]})");
        ASSERT_TRUE(read.ok()) << read.error().text;
        copy = *read;
    }
    ASSERT_EQ(copy->Files.size(), 1U);
    const FileEntry& entry = copy->Files[0];
    EXPECT_EQ(entry.Name, "a");
    EXPECT_EQ(entry.Path, "data/a.pak");
    EXPECT_EQ(entry.URL, "http://h/a");
    EXPECT_EQ(entry.SHA256, "ab");
    EXPECT_EQ(entry.ChunkIndex, "http://h/i");
}

} // namespace
} // namespace vorn
