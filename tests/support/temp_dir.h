#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::test {

// Every test runs in a fresh temporary folder made the working directory, since the launcher
// reads and writes relative to it. The folder is removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& dir() const { return tempDir; }

private:
    std::filesystem::path previousDir;
    std::filesystem::path tempDir;
};

// Why tests that make symbolic links are skipped on Windows.
inline constexpr std::string_view noSymbolicLinks =
    "symbolic links cannot be made here: mingw-w64's std::filesystem has no create_symlink, and "
    "Wine 8's CreateSymbolicLinkW reports success without making the link";

void writeFile(const std::filesystem::path& path, std::string_view content);
std::string readFile(const std::filesystem::path& path);

} // namespace vorn::test
