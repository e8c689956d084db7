#include "core/common/file_io.h"
#include "core/platform/disk_space.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace vorn {
namespace {

namespace fs = std::filesystem;

using DiskSpace = test::TempDirTest;

// The standard library's own reading of the same volume is the oracle; other programs write on
// this machine meanwhile, so the two may differ by what they wrote, never by a unit.
TEST_F(DiskSpace, FreeSpaceOfAFolderIsTheVolumesAvailableBytes)
{
    const fs::path folder = pathFromUtf8("oyun klasörü ğüşıöç");
    fs::create_directory(folder);
    for (const fs::path& asked : {fs::path("."), folder, fs::current_path() / folder}) {
        SCOPED_TRACE(pathToUtf8(asked));
        const auto free = platform::freeSpaceOf(asked);
        ASSERT_TRUE(free.ok()) << free.error().text;
        const std::uintmax_t expected = fs::space(asked).available;
        constexpr std::uint64_t slack = std::uint64_t{1} << 30;
        EXPECT_GT(*free, 0U);
        EXPECT_LT(*free, expected + slack);
        EXPECT_GT(*free + slack, expected);
    }
}

TEST_F(DiskSpace, AMissingFolderFailsNamingIt)
{
    const auto free = platform::freeSpaceOf("yok/burada");
    ASSERT_FALSE(free.ok());
    EXPECT_EQ(free.error().kind, ErrorKind::Disk);
    EXPECT_NE(free.error().text.find("yok"), std::string::npos) << free.error().text;
#ifdef _WIN32
    EXPECT_EQ(free.error().text.rfind("GetDiskFreeSpaceExW ", 0), 0U) << free.error().text;
#else
    EXPECT_EQ(free.error().text.rfind("statvfs ", 0), 0U) << free.error().text;
#endif
}

} // namespace
} // namespace vorn
