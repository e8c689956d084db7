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

void writeFile(const std::filesystem::path& path, std::string_view content);
std::string readFile(const std::filesystem::path& path);

} // namespace vorn::test
