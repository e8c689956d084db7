/*
 * Runs each test inside its own temporary folder, and reads and writes whole files byte for byte.
 */
#include "tests/support/temp_dir.h"

#include "tests/support/process_shim.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vorn::test {

void TempDirTest::SetUp()
{
    previousDir = std::filesystem::current_path();
    tempDir = makeTemporaryFolder();
    std::filesystem::current_path(tempDir);
}

void TempDirTest::TearDown()
{
    // Leave the folder first: Windows refuses to delete a process's working directory.
    std::filesystem::current_path(previousDir);
    std::error_code ignored;
    // A test may have removed its own rights to the folder, which would stop the removal. The
    // error code keeps a failed cleanup from throwing.
    std::filesystem::permissions(tempDir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(tempDir, ignored);
}

void writeFile(const std::filesystem::path& path, std::string_view content)
{
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace vorn::test
