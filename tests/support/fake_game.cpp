#include "tests/support/fake_game.h"

#include "core/common/file_io.h"
#include "tests/support/process_shim.h"
#include "tests/support/temp_dir.h"

#include <thread>

namespace vorn::test {

std::string uniqueGameName(std::string_view stem)
{
    return std::string(stem) + "-" + std::to_string(currentProcessId()) + ".exe";
}

void installFakeGame(const std::filesystem::path& folder, const std::string& name)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / pathFromUtf8(name);
    // mingw-w64's copy_file does not overwrite, whatever the options say.
    std::filesystem::remove(file);
    std::filesystem::copy_file(VORN_FAKE_GAME, file);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void tellGameToQuit(const std::filesystem::path& folder, const std::string& name)
{
    writeFile(folder / pathFromUtf8(name + ".quit"), "");
}

} // namespace vorn::test
